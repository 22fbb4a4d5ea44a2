// What the platform and its services say reaches the user's terminal through
// every command that prints it (events, names, messages, error details) with
// its control characters shown: an answer cannot write the clipboard, clear
// the screen, move the cursor or overwrite a line. JSON output keeps its own
// escaping, with DEL and the C1 controls as \u escapes too. The real `zav`
// against the stand-in platform on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

#include "support/cloud_bench.h"
#include "support/standin_agent.h"
#include "tools/policy/policy_file.h"
#include "tools/policy/policy_graph.h"

namespace zav::test {
namespace {

using nlohmann::json;

// Each hostile text and how it shows.
struct Hostile {
  // Label for SCOPED_TRACE, naming which hostile text a failure came from.
  const char* what;
  // The exact bytes the platform sends: ESC, BEL or CR as single bytes, or a C1 control in its
  // two-byte UTF-8 form.
  std::string raw;
  // The expected display: each control becomes \x and two lowercase hex digits of its code point,
  // not of its bytes, so the UTF-8 pair c2 9b for CSI shows as the single "\x9b".
  std::string shown;
} const kHostile[] = {
    {"ESC ] 52 (the clipboard)", "\x1b]52;c;cm0gLXJmIH4=\x07", "\\x1b]52;c;cm0gLXJmIH4=\\x07"},
    {"ESC [ 2J (clear the screen)", "\x1b[2J", "\\x1b[2J"},
    {"a cursor move", "\x1b[1;1H\x1b[3A", "\\x1b[1;1H\\x1b[3A"},
    {"the C1 control CSI", "\xc2\x9b" "2J", "\\x9b2J"},
    {"a carriage return", "fine\rFORGED", "fine\\x0dFORGED"},
};

// Any of the hostile bytes, raw.
bool holds_raw_control(const std::string& text) {
  // Finds raw ESC, BEL or CR, or the UTF-8 pair for CSI; other control bytes go unnoticed here, so
  // a new entry in kHostile with a different control needs its bytes added to this search as well.
  return text.find_first_of("\x1b\x07\r") != std::string::npos || text.find("\xc2\x9b") != std::string::npos;
}

class PlatformText : public ::testing::Test {
 protected:
  // Runs before each TEST_F, so every test starts with the lab devices present and a signed-in
  // session on a fresh bench.
  void SetUp() override {
    cloud.add_lab_devices();
    cloud.sign_in();
  }

  void agent_says(const std::string& name, const json& data) {
    // Scripts the agent's stream as one event carrying the given payload, then a "done" event with
    // ok true, so each agent run delivers exactly the one message under test.
    agent.script({{StandinAgent::event(name, data.dump())}, {StandinAgent::event("done", R"({"ok":true})")}});
  }

  CloudBench cloud;
  // Built from cloud.platform, so cloud must be declared before agent: members are constructed in
  // declaration order.
  StandinAgent agent{cloud.platform};
};

TEST_F(PlatformText, ReachesTheTerminalWithItsControlsShown) {
  const std::string base = cloud.platform.base_url();
  const std::string image = cloud.write_image("fw.bin", "firmware image");
  const std::vector<std::string> agent_run = {"agent", "--agent-url", base, "--mcp-url", "", "task"};
  const std::vector<std::string> provision = {"provision", "batch", "--project", "p-1", "--fleet-url", base,
                                              "--secret", "s", "--out", (cloud.bench.root() / "c.h").string()};
  struct Case {
    const char* what;
    std::function<void(const std::string& text)> answer;  // the platform says `text`
    std::vector<std::string> args;
    // Expected exit code: 0 when the text arrives in a normal answer, 1 when it arrives in an
    // error.
    int status;
    // True when the text must appear on stderr (errors and failures), false for stdout.
    bool on_stderr;
    std::function<std::string(const std::string& shown)> line;  // where it shows
  } cases[] = {
      {"agent reply", [&](const std::string& t) { agent_says("agent", {{"kind", "reply"}, {"content", t}}); },
       agent_run, 0, false, [](const std::string& s) { return "✓ agent: " + s + "\n"; }},
      {"agent error event", [&](const std::string& t) { agent_says("error", {{"message", t}}); }, agent_run, 0, true,
       [](const std::string& s) { return "✗ " + s + "\n"; }},
      {"agent server failure",
       [&](const std::string& t) { cloud.platform.answer_next("/v1/agent/run", 500, json({{"error", t}}).dump()); },
       agent_run, 1, true, [](const std::string& s) { return "error: agent server returned 500: " + s + "\n"; }},
      {"fleet device name",
       [&](const std::string& t) { cloud.ota.add_device({"dev-9", t, "esp32", "lab", "online", "1.0.0"}); },
       {"fleet"}, 0, false, [](const std::string& s) { return "● online   " + s; }},
      {"fleet failure",
       [&](const std::string& t) { cloud.platform.answer_next("/api/ota/devices", 500, json({{"error", t}}).dump()); },
       {"fleet"}, 1, true, [](const std::string& s) { return "error: platform returned 500: " + s + "\n"; }},
      {"repair report",
       [&](const std::string& t) {
         // The same text fills every diagnosis field, so each printed field is checked; confidence
         // 0.5 is expected to print as "50%".
         cloud.platform.answer_next("/repair", 200,
                                    json({{"diagnosis",
                                           {{"crash_class", t},
                                            {"root_cause", "first\n" + t},
                                            {"confidence", 0.5},
                                            {"candidates", {{{"crash_class", t}, {"explanation", t}}}}}},
                                          {"build_id_used", t}})
                                        .dump());
       },
       {"repair", "--serial", "Guru Meditation Error"}, 0, false,
       [](const std::string& s) {
         // The root cause "first\n" + text prints as two lines, each indented by four spaces, so
         // the text after the line break is escaped too.
         return "  Crash class : " + s + "\n  Confidence  : 50%\n  Build ID    : " + s +
                "\n\n  Root cause:\n    first\n    " + s + "\n\n  Alternative diagnoses:\n    [" + s + "] " + s + "\n";
       }},
      {"repair failure", [&](const std::string& t) { cloud.platform.answer_next("/repair", 500, t, "text/plain"); },
       {"repair", "--serial", "Guru Meditation Error"}, 1, true,
       [](const std::string& s) { return "error: server returned HTTP 500 Internal Server Error: " + s + "\n"; }},
      {"ota deploy summary",
       [&](const std::string& t) {
         // start_error is part of the answer, but the expected line checks only the deployment id
         // and the version.
         cloud.platform.answer_next("/api/ota/deploy", 200,
                                    json({{"deployment_id", t}, {"version", t}, {"start_error", {{"why", t}}}}).dump());
       },
       {"ota", "deploy", image, "--version", "1.1.0", "--group", "lab"}, 0, false,
       [](const std::string& s) { return "OK: deployment " + s + " started (v" + s + ")\n"; }},
      {"ota failure",
       [&](const std::string& t) {
         // This failure carries its message under "detail" rather than "error", yet it is expected
         // after the same "platform returned 500: " prefix.
         cloud.platform.answer_next("/api/ota/deployments", 500, json({{"detail", t}}).dump());
       },
       {"ota", "list"}, 1, true, [](const std::string& s) { return "error: platform returned 500: " + s + "\n"; }},
      {"provisioned batch",
       [&](const std::string& t) {
         cloud.platform.answer_next("/internal/provision-batch", 200,
                                    json({{"bootstrap_header", "#pragma once\n"}, {"batch_id", t}}).dump());
       },
       provision, 0, false, [](const std::string& s) { return "OK: batch " + s + " created for project p-1\n"; }},
      {"fleet service failure",
       [&](const std::string& t) {
         // A 403 from the provisioning endpoint is expected as "fleet returned 403", exit code 1.
         cloud.platform.answer_next("/internal/provision-batch", 403, json({{"error", t}}).dump());
       },
       provision, 1, true, [](const std::string& s) { return "error: fleet returned 403: " + s + "\n"; }},
  };
  // Every case runs against every hostile text: 11 cases by 5 texts makes 55 runs of the binary.
  for (const auto& c : cases) {
    for (const auto& hostile : kHostile) {
      SCOPED_TRACE(std::string(c.what) + ", " + hostile.what);
      // The angle brackets mark where the text starts and ends, so the match catches bytes lost or
      // added at either edge.
      c.answer("<" + hostile.raw + ">");
      ProcessResult run = cloud.run(c.args);
      EXPECT_EQ(run.status, c.status) << run.err;
      const std::string& where = c.on_stderr ? run.err : run.out;
      // A substring search, since other output surrounds the line.
      EXPECT_NE(where.find(c.line("<" + hostile.shown + ">")), std::string::npos) << where;
      // Both streams are checked, not only the expected one, so a raw control printed anywhere
      // else also fails.
      EXPECT_FALSE(holds_raw_control(run.out)) << run.out;
      EXPECT_FALSE(holds_raw_control(run.err)) << run.err;
    }
  }

  // JSON output escapes in its own way: the texts come back whole when it is read.
  std::string all;
  // All hostile texts joined into one device name, to check every kind of control in a single JSON
  // run.
  for (const auto& hostile : kHostile) all += hostile.raw;
  cloud.ota.add_device({"dev-10", all, "esp32", "lab", "online", "1.0.0"});
  ProcessResult run = cloud.run({"fleet", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(holds_raw_control(run.out)) << run.out;
  // The device added last is read from the end of the list; its parsed name must equal the raw
  // bytes, so JSON escaping loses nothing.
  EXPECT_EQ(json::parse(run.out)["devices"].back()["name"], all);
}

// JSON leaves DEL and the C1 controls as they are; what zav prints as JSON
// writes them as \u escapes, and reads back as the same value.
TEST_F(PlatformText, JsonOutputWritesC1ControlsAndDelAsEscapes) {
  // CSI, DEL, and U+0080 and U+009F at both ends of the C1 range, then U+00A0 and é, which lie
  // just outside it and must stay as plain UTF-8.
  const std::string raw = "<\xc2\x9b" "2J\x7f \xc2\x80\xc2\x9f \xc2\xa0\xc3\xa9>";
  const std::string shown = R"(<\u009b2J\u007f \u0080\u009f )" "\xc2\xa0\xc3\xa9>";
  // Writes a policy file whose one node summary is the text, so `policy --json` reads it from disk
  // rather than from the platform.
  auto policy_graph = [&](const std::string& t) {
    // The node is keyed by bench_state_key of its dimensions, matching how the policy file
    // identifies nodes.
    const std::string id = tools::bench_state_key({"esp32dev", "none"});
    tools::Graph graph;
    graph.nodes[id] = tools::Node{{"esp32dev", "none"}, t, 1};
    std::filesystem::create_directories(cloud.bench.state());
    write_file(cloud.bench.state() / "policy.json", tools::serialize_policy_graph(graph));
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& text)> answer;  // the platform, a board or a file says `text`
    std::vector<std::string> args;
    std::function<std::string(const json& printed)> read_back;  // where the text is in what was printed
  } cases[] = {
      {"ota list",
       [&](const std::string& t) {
         cloud.platform.answer_next("/api/ota/deployments", 200, json({{"data", {{{"version", t}}}}}).dump());
       },
       {"ota", "list"}, [](const json& j) { return j["data"][0]["version"].get<std::string>(); }},
      {"ota status",
       [&](const std::string& t) {
         cloud.platform.answer_next("/api/ota/status", 200, json({{"ok", true}, {"deployment", {{"id", t}}}}).dump());
       },
       {"ota", "status"}, [](const json& j) { return j["deployment"]["id"].get<std::string>(); }},
      {"ota devices",
       [&](const std::string& t) {
         cloud.platform.answer_next("/api/ota/devices", 200, json({{"data", {{{"name", t}}}}}).dump());
       },
       {"ota", "devices"}, [](const json& j) { return j["data"][0]["name"].get<std::string>(); }},
      {"fleet --json", [&](const std::string& t) { cloud.ota.add_device({"dev-11", t}); }, {"fleet", "--json"},
       [](const json& j) { return j["devices"].back()["name"].get<std::string>(); }},
      {"diagnose --json", [](const std::string&) {}, {"diagnose", "--json", "--serial", raw},
       [](const json& j) { return j["raw_excerpt"].get<std::string>(); }},
      {"policy --json", policy_graph, {"policy", "--json"},
       [](const json& j) { return j["nodes"].begin().value()["summary"].get<std::string>(); }},
  };
  // ASSERT inside the loop ends the whole test, so a failing status or unparsable output hides the
  // cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.answer(raw);
    ProcessResult run = cloud.run(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(shown), std::string::npos) << run.out;
    // No raw DEL byte may appear anywhere in the output.
    EXPECT_EQ(run.out.find('\x7f'), std::string::npos) << run.out;
    // Nor the UTF-8 form of any of the three C1 controls.
    for (const char* c1 : {"\xc2\x9b", "\xc2\x80", "\xc2\x9f"})
      EXPECT_EQ(run.out.find(c1), std::string::npos) << run.out;
    // Checked with accept first so malformed output fails as an assertion instead of json::parse
    // throwing.
    ASSERT_TRUE(json::accept(run.out)) << run.out;
    EXPECT_EQ(c.read_back(json::parse(run.out)), raw);
  }
}

}  // namespace
}  // namespace zav::test
