// `zav agent` as a user runs it, against the stand-in platform and its cloud
// agent on loopback: the event stream shown as it arrives, failures, a cut
// stream, an expired session, and the local MCP server's reachability.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <thread>

#include "support/background_process.h"
#include "support/loopback_http.h"
#include "support/standin_agent.h"
#include "support/standin_platform.h"
#include "support/unlockable_files.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;
using Piece = StandinAgent::Piece;

// Generous: a run that cannot take a lock ends in well under a second.
constexpr std::chrono::seconds kFinishLimit{90};

// Wraps kind and content into the JSON data of an "agent" event. The kind decides how the
// expectations below show the line: "reply" as "✓ agent:", "command" as "→ agent:", "edit" as "✎
// agent:", "output" indented, and "thinking" not at all.
std::string agent_event(const std::string& kind, const std::string& content) {
  return StandinAgent::event("agent", json({{"kind", kind}, {"content", content}}).dump());
}

// Fixture with one signed-in account on the platform, an agent served from that platform, and a
// config that points zav at both. Each test scripts the agent's events, runs the zav binary
// through bench and compares its exact stdout and stderr.
class AgentCommand : public ::testing::Test {
 protected:
  // Runs before every test. The account and its token pair must exist before write_config copies
  // the pair into the config.
  void SetUp() override {
    platform.add_account("ada@example.com", "pw");
    tokens = platform.issue_tokens("ada@example.com");
    // Both variables go into the environment of every run made through bench, and the exact-output
    // checks below are written with both set.
    bench.env["ZAV_NO_NUDGE"] = "1";
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    // Default config: no extra diagnosis members, the platform as agent server and "proj-7" as
    // project.
    write_config(json::object());
  }

  // The platform's addresses and the signed-in pair, with `extra` members of
  // `diagnosis`; `project_id` null leaves the project out.
  void write_config(const json& extra, const std::string& agent_url = "", const json& project_id = "proj-7") {
    // Starts from the platform and the signed-in pair; `extra` can add members or override these
    // three.
    json diagnosis = {{"server_url", platform.base_url()},
                      {"access_token", tokens.access_token},
                      {"refresh_token", tokens.refresh_token}};
    // update replaces members of the same name, so a null in `extra` first overwrites the key with
    // null.
    diagnosis.update(extra);
    // Every null member is then erased, so `{{"access_token", nullptr}}` yields a config with no
    // access token at all, the "not signed in" case. erase returns the following iterator, which
    // is why the loop advances with std::next only when nothing was erased.
    for (auto it = diagnosis.begin(); it != diagnosis.end();)
      it = it->is_null() ? diagnosis.erase(it) : std::next(it);
    // An empty agent_url means the platform itself serves the agent. local_mcp_url always points
    // at the platform's /mcp path, which the reachability test relies on.
    json agent = {{"server_url", agent_url.empty() ? platform.base_url() : agent_url},
                  {"local_mcp_url", platform.base_url() + "/mcp"}};
    // A null project_id leaves agent.project_id out, while "" is written as an empty string;
    // AKnownProjectIsSentEvenWhenEmpty depends on telling the two apart.
    if (!project_id.is_null()) agent["project_id"] = project_id;
    // The whole file is rewritten on each call, so a later write_config inside a case loop
    // replaces the previous case's settings entirely.
    write_file(bench.config_file(), json({{"version", "1"},
                                          {"default_device", json::object()},
                                          {"diagnosis", diagnosis},
                                          {"agent", agent}})
                                        .dump());
  }

  // Reads back what zav left in the config after a run, to see whether the tokens were renewed,
  // kept or removed.
  json stored_diagnosis() { return json::parse(read_file(bench.config_file()))["diagnosis"]; }

  StandinPlatform platform;
  // Members are destroyed in reverse order, so agent, which is built from platform, goes before
  // it.
  StandinAgent agent{platform};  // after the platform: a held stream is released first
  ZavBench bench;
  // Filled in SetUp; cases that need a fresh pair per iteration reissue it.
  StandinPlatform::TokenPair tokens;
};

// Nothing after the done event is shown. thinking and heartbeat print nothing, and the queued
// notice goes to stderr, not stdout.
TEST_F(AgentCommand, ARunShowsItsToolEventsAndItsResult) {
  agent.script({{StandinAgent::event("queued", R"({"position":2})")},
                {agent_event("command", "zav flash sketch")},
                {agent_event("output", "uploading…\n100%")},
                {agent_event("edit", "src/main.cpp")},
                {agent_event("thinking", "not shown")},
                {StandinAgent::event("heartbeat", "{}")},
                {agent_event("reply", "The LED blinks now.")},
                {StandinAgent::event("done", R"({"ok":true})")},
                {agent_event("reply", "after the end")}});
  // The prompt is the last argument and is sent as the body's "prompt".
  ProcessResult run = bench.run({"agent", "make the LED blink"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "→ agent: zav flash sketch\n"
            "  uploading…\n100%\n"
            "✎ agent: src/main.cpp\n"
            "✓ agent: The LED blinks now.\n");
  // The queued event's position 2 becomes "queued (position 2)" on stderr, which leaves stdout to
  // the agent's lines alone.
  EXPECT_EQ(run.err, "queued (position 2)\n");

  // Exactly one run request was made, so no retry happened on this path.
  auto sent = platform.requests("/v1/agent/run");
  ASSERT_EQ(sent.size(), 1u);
  // Looks up one header of the single recorded request by name.
  auto header = [&](const char* name) { return sent[0].headers.find(name)->second; };
  EXPECT_EQ(header("Authorization"), "Bearer " + tokens.access_token);
  EXPECT_EQ(header("Accept"), "text/event-stream");
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("X-Zav-Project"), "proj-7");
  // The body is compared as a dumped string, so zav's body must match byte for byte, with its keys
  // in nlohmann's sorted order.
  EXPECT_EQ(sent[0].body, json({{"prompt", "make the LED blink"}, {"zavMcpUrl", platform.base_url() + "/mcp"}}).dump());
}

// With --no-stream only replies reach stdout. The command event prints nothing, and so does a
// queued event whose position is the string "3".
TEST_F(AgentCommand, NoStreamPrintsOnlyTheRepliesJoined) {
  agent.script({{StandinAgent::event("queued", R"({"position":"3"})")},
                {agent_event("reply", "first")},
                {agent_event("command", "ls")},
                {StandinAgent::event("error", "not json at all")},
                {agent_event("reply", "second")},
                {StandinAgent::event("done", R"({"ok":true})")}});
  // --project replaces the configured "proj-7" for this run only.
  ProcessResult run = bench.run({"agent", "--no-stream", "--project", "p-override", "task"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The two replies are joined with a blank line between them and end with a single newline.
  EXPECT_EQ(run.out, "first\n\nsecond\n");
  // A top-level error event whose data is not JSON is shown raw after "✗", even under --no-stream,
  // and the run still exits 0.
  EXPECT_EQ(run.err, "✗ not json at all\n");
  auto sent = platform.requests("/v1/agent/run");
  ASSERT_EQ(sent.size(), 1u);
  // The header is sent once, not twice alongside the configured project.
  ASSERT_EQ(sent[0].headers.count("X-Zav-Project"), 1u);
  EXPECT_EQ(sent[0].headers.find("X-Zav-Project")->second, "p-override");
}

// The value of the X-Zav-Project line of a request head, none without one.
std::optional<std::string> project_header(const std::string& head) {
  // The leading CRLF anchors the match at the start of a header line, so the name cannot match
  // inside another header's value or on the request line.
  const std::string name = "\r\nX-Zav-Project:";
  size_t at = head.find(name);
  if (at == std::string::npos) return std::nullopt;
  // Skips spaces after the colon. For an empty value such as "X-Zav-Project: \r\n", start lands on
  // the CR itself, and the substring below has length 0.
  size_t start = head.find_first_not_of(' ', at + name.size());
  // The value runs to the CRLF that ends its line, so "X-Zav-Project: proj-7\r\n" gives "proj-7".
  return head.substr(start, head.find("\r\n", start) - start);
}

// An empty project, whether passed as --project "" or configured as "", is still sent as an empty
// header. Only a project missing everywhere leaves the header out.
TEST_F(AgentCommand, AKnownProjectIsSentEvenWhenEmpty) {
  const std::string done = StandinAgent::event("done", R"({"ok":true})");
  struct Case {
    const char* what;
    // json, so that it can be a string or null; null reaches write_config, which then leaves
    // project_id out.
    json configured;
    std::vector<std::string> options;
    // nullopt expects no header at all, and "" expects an empty one.
    std::optional<std::string> header;
  } cases[] = {
      {"an empty option over the configured project", "proj-7", {"--project", ""}, ""},
      {"an empty configured project", "", {}, ""},
      {"no project anywhere", nullptr, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stand-in agent's HTTP library drops an empty header; this request
    // is read off a plain socket.
    OneRequestListener service("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                               std::to_string(done.size()) + "\r\n\r\n" + done);
    // Points the agent server at the listener and sets the case's project.
    write_config(json::object(), service.base_url(), c.configured);
    // --mcp-url "" skips the reachability check, so the only request the listener gets is the run
    // itself.
    std::vector<std::string> args{"agent", "--mcp-url", "", "task"};
    // The case's options go after the prompt, so zav must accept them there.
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult run = bench.run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // The raw request head as it arrived, handed to project_header.
    std::string head = service.head();
    EXPECT_EQ(project_header(head), c.header) << head;
  }
}

// A done event with ok false makes the run exit 1. Its error text, or "run failed" when it has
// none, completes the "agent run failed" line.
TEST_F(AgentCommand, ARunWhoseEndReportsFailureFails) {
  struct Case {
    std::vector<std::string> options;
    std::string done;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, R"({"ok":false,"error":"board did not answer"})", "",
       "✗ flash failed\n✗ agent run failed: board did not answer\nerror: the cloud agent run failed\n"},
      {{"--no-stream"}, R"({"ok":false})", "(no reply)\n",
       "✗ agent run failed: run failed\nerror: the cloud agent run failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.done);
    // Each case's stream is an agent error event followed by the case's done event.
    agent.script({{agent_event("error", "flash failed")}, {StandinAgent::event("done", c.done)}});
    std::vector<std::string> args{"agent", "flash it"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult run = bench.run(args);
    EXPECT_EQ(run.status, 1);
    // No reply arrived. Streaming prints nothing to stdout, while --no-stream prints "(no reply)".
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);  // --no-stream hides the agent's own progress, its errors included
  }
}

// A hostile or broken agent service cannot make zav hold what it sends: an
// event past its limit ends the run at the limit.
TEST_F(AgentCommand, AnEventPastItsLimitEndsTheRun) {
  // 1 GiB is far past the limit, so only the limit can end the read.
  const uint64_t gigabyte = 1ull << 30;
  struct Case {
    const char* what;
    // Given positionally, as elsewhere in this file: the head, a 20 ms delay, no hold, then a
    // filler repeated up to the byte count.
    Piece endless;
    std::string err;
  } cases[] = {
      {"one endless line", {"event: agent\ndata: ", std::chrono::milliseconds(20), false, "x", gigabyte},
       "error: invalid answer from agent server: event larger than the 1 MiB limit\n"},
      {"endless data lines", {"event: agent\n", std::chrono::milliseconds(20), false, "data: xxxxxxxxxx\n", gigabyte},
       "error: invalid answer from agent server: event larger than the 1 MiB limit\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // "before" must be shown and "never" must not, because the run ends inside the endless piece.
    agent.script({{agent_event("reply", "before")}, c.endless, {agent_event("reply", "never")}});
    ProcessResult run = bench.run({"agent", "task"});
    EXPECT_EQ(run.status, 1);
    // Only the event before the endless one reached stdout.
    EXPECT_EQ(run.out, "✓ agent: before\n");
    EXPECT_EQ(run.err, c.err);
  }
}

// The limit is 1 MiB of one event as it arrives: its name and its data line,
// "data: " included. An event of exactly that size is read and shown; one
// byte more ends the run there, and nothing of it is shown.
TEST_F(AgentCommand, AnEventOfOneMebibyteIsReadAndOneByteMoreIsNot) {
  // 2^20 bytes.
  const size_t mebibyte = 1048576;
  struct Case {
    size_t event_bytes;
    bool read;
  } cases[] = {{mebibyte, true}, {mebibyte + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event_bytes);
    // The name "agent", then "data: " and the reply's JSON, which fills the rest.
    const size_t frame = std::string("agent").size() + std::string("data: ").size() +
                         json({{"kind", "reply"}, {"content", ""}}).dump().size();
    // The frame is 5 + 6 + 29 bytes, since the dump is {"content":"","kind":"reply"}. That makes
    // 40, so a 1048576-byte event gets 1048536 'r's, and 'r' needs no escaping, so the content
    // adds exactly its own length.
    const std::string content(c.event_bytes - frame, 'r');
    const std::string data_line = "data: " + json({{"kind", "reply"}, {"content", content}}).dump();
    // Checks the arithmetic before anything is sent. "event: ", the newlines and the blank line
    // that closes the event are not part of the counted size.
    ASSERT_EQ(std::string("agent").size() + data_line.size(), c.event_bytes);
    // The empty line ends the event.
    const std::string big = "event: agent\n" + data_line + "\n\n";
    // The event is sent as a raw piece with nothing but its head.
    agent.script({{agent_event("reply", "before")},
                  {big},
                  {agent_event("reply", "after")},
                  {StandinAgent::event("done", R"({"ok":true})")}});
    ProcessResult run = bench.run({"agent", "task"});
    if (c.read) {
      EXPECT_EQ(run.status, 0) << run.err;
      // EXPECT_TRUE on == rather than EXPECT_EQ keeps a failure from printing the whole megabyte;
      // the message shows the size and the first 80 bytes instead.
      EXPECT_TRUE(run.out == "✓ agent: before\n✓ agent: " + content + "\n✓ agent: after\n")
          << run.out.size() << " bytes: " << run.out.substr(0, 80);
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.status, 1);
      // One byte over the limit: the big event and everything after it are dropped.
      EXPECT_TRUE(run.out == "✓ agent: before\n") << run.out.size() << " bytes: " << run.out.substr(0, 80);
      EXPECT_EQ(run.err, "error: invalid answer from agent server: event larger than the 1 MiB limit\n");
    }
  }
}

// Nothing of the stream is kept past its event: a long run is read to its end.
TEST_F(AgentCommand, ALongRunIsReadToItsEnd) {
  // 80 MiB is eighty times the per-event limit, so the run can only pass if each event is
  // discarded once it is handled.
  const uint64_t total = 80 * (1ull << 20);
  struct Case {
    const char* what;
    std::string filler;  // repeated past 80 MiB
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {"progress events", agent_event("info", "step"), {"--no-stream"}, "before\n\nafter\n"},
      {"events not shown", agent_event("thinking", "hmm"), {}, "✓ agent: before\n✓ agent: after\n"},
      {"keep-alive comments", ": keep-alive\n", {}, "✓ agent: before\n✓ agent: after\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rounds up to whole fillers past the total. A 20-byte filler gives (83886080 / 20 + 1) × 20 =
    // 83886100 bytes.
    const uint64_t bytes = (total / c.filler.size() + 1) * c.filler.size();
    // The filler follows "before" inside the same piece.
    agent.script({{agent_event("reply", "before"), std::chrono::milliseconds(20), false, c.filler, bytes},
                  {agent_event("reply", "after")},
                  {StandinAgent::event("done", R"({"ok":true})")}});
    std::vector<std::string> args{"agent", "task"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult run = bench.run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // Only the two replies show. info events under --no-stream, thinking events and ": " comment
    // lines all print nothing.
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// The replies kept for --no-stream are the latest ones, up to 16 MiB; the
// user is told how many earlier ones were left out.
TEST_F(AgentCommand, RepliesPastTheirLimitKeepTheLatest) {
  // One million bytes of content, so each event, with its name, "data: " and JSON framing, stays
  // just under the 1 MiB per-event limit.
  const std::string big(1000000, 'r');
  const std::string filler = agent_event("reply", big);
  // The stream has "first", then 20 big replies, then "the end": 22 replies in all.
  agent.script({{agent_event("reply", "first"), std::chrono::milliseconds(20), false, filler, 20 * filler.size()},
                {agent_event("reply", "the end")},
                {StandinAgent::event("done", R"({"ok":true})")}});
  ProcessResult run = bench.run({"agent", "task", "--no-stream"});
  EXPECT_EQ(run.status, 0) << run.err;
  // 16 of the big replies and the last one fit in 16 MiB; "first" and 4 big ones do not.
  std::string kept;
  // 16 × 1000000 bytes plus "the end" fit under 16777216, while a 17th big reply would make
  // 17000000.
  for (int i = 0; i < 16; ++i) kept += big + "\n\n";
  EXPECT_TRUE(run.out == kept + "the end\n") << run.out.size() << " bytes: " << run.out.substr(0, 80);
  // 22 replies sent and 17 kept, so 5 are left out.
  EXPECT_EQ(run.err, "warning: the first 5 replies are left out: only the last 16 MiB of replies are kept\n");
}

TEST_F(AgentCommand, AStreamCutInTheMiddleShowsWhatArrived) {
  // The second event has its data line but no blank line to end it; the third stops mid-JSON.
  // After that, with cut set, the connection ends without a done event.
  agent.script({{agent_event("reply", "halfway")},
                {"event: agent\ndata: {\"kind\":\"reply\",\"content\":\"last words\"}\n"},
                {"event: agent\ndata: {\"kind\":\"rep"}},
               /*cut=*/true);
  ProcessResult run = bench.run({"agent", "task"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The end of the stream completes the pending "last words" event, while the partial "rep" event
  // is dropped without output.
  EXPECT_EQ(run.out, "✓ agent: halfway\n✓ agent: last words\n");
  // A cut stream is not reported as a failure.
  EXPECT_EQ(run.err, "");
}

// A 401 asks for the renewal whatever its body, an endless one included.
TEST_F(AgentCommand, A401WithAnEndlessBodyIsRefreshedOnce) {
  // After the refresh, this script answers the retried request.
  agent.script({{agent_event("reply", "ok")}, {StandinAgent::event("done", R"({"ok":true})")}});
  // The 401 carries a 1 GiB body, so it is the status rather than the body that has to lead zav on
  // to the refresh and the retry.
  platform.answer_next_generated("/v1/agent/run", 401, 1ull << 30);
  ProcessResult run = bench.run({"agent", "task"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "✓ agent: ok\n");
  EXPECT_EQ(run.err, "Session expired, refreshing…\n");
  EXPECT_EQ(platform.count("/api/auth/refresh"), 1);
  // Two run requests: the refused one and the retry.
  EXPECT_EQ(platform.count("/v1/agent/run"), 2);
}

TEST_F(AgentCommand, AnExpiredSessionIsRefreshedOnce) {
  agent.script({{agent_event("reply", "ok")}, {StandinAgent::event("done", R"({"ok":true})")}});
  // Makes the stored access token dead, so the first run request is refused.
  platform.expire_access_tokens();
  ProcessResult run = bench.run({"agent", "task"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "✓ agent: ok\n");
  EXPECT_EQ(run.err, "Session expired, refreshing…\n");
  EXPECT_EQ(platform.count("/api/auth/refresh"), 1);
  auto sent = platform.requests("/v1/agent/run");
  ASSERT_EQ(sent.size(), 2u);
  json stored = stored_diagnosis();
  // The stored token is the renewed one, live on the platform, and the retry was sent with it.
  EXPECT_TRUE(platform.access_token_live(stored["access_token"]));
  EXPECT_EQ(sent[1].headers.find("Authorization")->second, "Bearer " + stored["access_token"].get<std::string>());
  // The retry sends the same body again.
  EXPECT_EQ(sent[1].body, sent[0].body);
}

TEST_F(AgentCommand, ASessionThatCannotBeRenewed) {
  struct Case {
    const char* what;
    json diagnosis;
    // When set, both the first request and the retry are answered 401.
    bool second_401;
    int refreshes;
    std::string err;
    // Whether the stored access token is gone after the run: a refused renewal removes it, while a
    // 401 after a successful renewal keeps it.
    bool tokens_removed;
  } cases[] = {
      {"no refresh token", {{"refresh_token", nullptr}}, false, 0,
       "error: session expired — run `zav auth login`\n", true},
      {"refresh refused", {{"refresh_token", "rt-revoked"}}, false, 1,
       "Session expired, refreshing…\nerror: session expired — run `zav auth login` to re-authenticate\n", true},
      {"401 again after the refresh", json::object(), true, 1,
       "Session expired, refreshing…\nerror: agent server returned 401: still not you\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh pair per case, since an earlier case may have revoked or removed the stored one.
    tokens = platform.issue_tokens("ada@example.com");
    // `{"refresh_token", nullptr}` removes the refresh token through write_config's erasing of
    // nulls.
    write_config(c.diagnosis);
    platform.expire_access_tokens();
    if (c.second_401) {
      // Queued in order: the first answers the original request and the second the retry, whose
      // "error" text ends up in the message.
      platform.answer_next("/v1/agent/run", 401, R"({"error":"expired"})");
      platform.answer_next("/v1/agent/run", 401, R"({"error":"still not you"})");
    }
    // Counts are taken before the run, so each case measures only its own requests.
    int refreshes = platform.count("/api/auth/refresh");
    int runs = platform.count("/v1/agent/run");
    ProcessResult run = bench.run({"agent", "task"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(platform.count("/api/auth/refresh") - refreshes, c.refreshes);
    // One run request, or two when the retry was refused as well.
    EXPECT_EQ(platform.count("/v1/agent/run") - runs, c.second_401 ? 2 : 1);
    json stored = stored_diagnosis();
    // operator[] on a non-const json inserts null for a missing key, so a removed token reads as
    // null here.
    EXPECT_EQ(stored["access_token"].is_null(), c.tokens_removed) << stored.dump();
  }
}

// The refresh lock cannot be taken: the run names the lock and why, asks
// nothing of the platform and leaves the user signed in.
TEST_F(AgentCommand, ARefreshLockThatCannotBeTakenKeepsTheSignIn) {
  // The lock file sits in zav's state directory.
  const std::filesystem::path lock = bench.state() / "refresh.lock";
  platform.expire_access_tokens();
  // Each kind from unlockable_files plants something at the lock path and gives the reason text
  // zav is expected to print.
  for (const auto& kind : unlockable_files()) {
    SCOPED_TRACE(kind.what);
    kind.plant(lock);
    // kFinishLimit bounds the run, and a hang shows as timed_out.
    ProcessResult run = bench.run({"agent", "--mcp-url", "", "task"}, "", kFinishLimit);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: could not lock " + lock.string() + ": " + kind.reason + "\n");
    // No refresh was requested at all.
    EXPECT_EQ(platform.count("/api/auth/refresh"), 0);
    json stored = stored_diagnosis();
    // The tokens are unchanged: failing to take the lock does not sign the user out.
    EXPECT_EQ(stored["access_token"], tokens.access_token);
    EXPECT_EQ(stored["refresh_token"], tokens.refresh_token);
    // Clears the path so the next kind starts from nothing.
    std::filesystem::remove(lock);
  }
  // One refused run request per kind, 3 in all; none was retried.
  EXPECT_EQ(platform.count("/v1/agent/run"), 3);
}

// Another process holds the refresh past the whole wait: the run gives up
// without asking the platform, and the user stays signed in.
TEST_F(AgentCommand, GivingUpOnAnotherProcesssRefreshKeepsTheSignIn) {
  const std::filesystem::path lock = bench.state() / "refresh.lock";
  // flock keeps the file locked while its command runs, and exec makes sleep replace the shell, so
  // the lock stays held for up to 600 s. "held" tells the test when the lock has been taken.
  BackgroundProcess holder({"/usr/bin/flock", lock.string(), "/bin/sh", "-c", "echo held; exec sleep 600"},
                           bench.root() / "holder.log");
  // zav must not start before the lock is certainly held.
  ASSERT_TRUE(holder.wait_for_log("held", std::chrono::seconds(60))) << holder.log_text();
  platform.expire_access_tokens();
  // Per the message below, zav waits 60 s for the other holder and then gives up.
  ProcessResult run = bench.run({"agent", "--mcp-url", "", "task"});
  // Stops the holder after the run, which releases the lock.
  holder.stop();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: gave up waiting for another zav process to renew the session: " + lock.string() +
                         " still locked after 60 s\n");
  EXPECT_EQ(platform.count("/api/auth/refresh"), 0);
  // Only the first, refused request was sent, with no retry.
  EXPECT_EQ(platform.count("/v1/agent/run"), 1);
  json stored = stored_diagnosis();
  EXPECT_EQ(stored["access_token"], tokens.access_token);
  EXPECT_EQ(stored["refresh_token"], tokens.refresh_token);
}

// Each case is refused before anything is sent. The causes are a blank agent URL, given as an
// option or configured, or no access token.
TEST_F(AgentCommand, RefusalsBeforeAnyRequest) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    json diagnosis;
    std::string agent_url;
    std::string err;
  } cases[] = {
      {"no agent URL", {"--agent-url", "  "}, json::object(), "",
       "error: no agent URL — set agent.server_url or pass --agent-url\n"},
      {"empty configured agent URL", {}, json::object(), " ",
       "error: no agent URL — set agent.server_url or pass --agent-url\n"},
      {"not signed in", {}, {{"access_token", nullptr}}, "", "error: not authenticated — run `zav auth login`\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // " " is not empty, so write_config stores it as given, and zav treats a whitespace-only URL
    // as none, like "  " from --agent-url.
    write_config(c.diagnosis, c.agent_url);
    std::vector<std::string> args{"agent", "task"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult run = bench.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(platform.count("/v1/agent/run"), 0);
  // Across all cases, neither the run request nor the MCP check was attempted.
  EXPECT_EQ(platform.count("/mcp"), 0);
}

TEST_F(AgentCommand, TheLocalMcpServerDownIsAWarningOnly) {
  agent.script({{agent_event("reply", "done")}, {StandinAgent::event("done", R"({"ok":true})")}});
  // A loopback port from free_loopback_port, where nothing is expected to answer.
  std::string down = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/mcp";
  ProcessResult run = bench.run({"agent", "--mcp-url", down, "task"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "✓ agent: done\n");
  EXPECT_EQ(run.err, "warning: local zav MCP not reachable at " + down +
                         "; hardware tools won't work. Start it with `zav mcp`.\n");
  // The unreachable URL is still sent to the agent; the warning does not change the request.
  EXPECT_EQ(json::parse(platform.requests("/v1/agent/run").at(0).body)["zavMcpUrl"], down);
}

TEST_F(AgentCommand, TheReachabilityCheckTakesAnyAnswerAndSkipsAnEmptyUrl) {
  agent.script({{StandinAgent::event("done", R"({"ok":true})")}});
  // Any HTTP answer counts as reachable, a 404 included, so no warning is printed.
  ProcessResult run = bench.run({"agent", "task"});  // the configured URL answers 404
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(platform.count("/mcp"), 1);

  run = bench.run({"agent", "--mcp-url", "", "task"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // An empty --mcp-url skips the check, so the count stays at 1.
  EXPECT_EQ(platform.count("/mcp"), 1);
  // at(1) is the second run's request, which carries the empty URL as given.
  EXPECT_EQ(json::parse(platform.requests("/v1/agent/run").at(1).body)["zavMcpUrl"], "");
}

// A failing status is reported with the "error" member of a JSON body or, failing that, the raw
// body. No server at all gets its own message.
TEST_F(AgentCommand, FailingAnswersAndAnUnreachableService) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string agent_url;
    std::string err;
  } cases[] = {
      {"JSON error", 500, R"({"error":"busy"})", "", "error: agent server returned 500: busy\n"},
      {"HTML page", 502, "<html>bad gateway</html>", "", "error: agent server returned 502: <html>bad gateway</html>\n"},
      {"nobody there", 0, "", "http://127.0.0.1:" + std::to_string(free_loopback_port()),
       "error: could not reach agent server\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A status of 0 marks the case that has no canned answer.
    if (c.status) platform.answer_next("/v1/agent/run", c.status, c.body);
    std::vector<std::string> args{"agent", "--mcp-url", "", "task"};
    // Only the unreachable case overrides the agent URL.
    if (!c.agent_url.empty()) args.insert(args.end(), {"--agent-url", c.agent_url});
    ProcessResult run = bench.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

// Both trailing slashes are dropped, so the request path is exactly "/v1/agent/run" with no
// doubled slash.
TEST_F(AgentCommand, TrailingSlashesOfTheAgentUrlAreDropped) {
  agent.script({{StandinAgent::event("done", R"({"ok":true})")}});
  ProcessResult run = bench.run({"agent", "--agent-url", platform.base_url() + "//", "task"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(platform.requests("/v1/agent/run").size(), 1u);
  EXPECT_EQ(platform.requests("/v1/agent/run")[0].target, "/v1/agent/run");
}

// The log is read while the stream is held, so the first line must be written out before the
// stream ends.
TEST_F(AgentCommand, TheFirstEventIsPrintedBeforeTheStreamEnds) {
  agent.script({{agent_event("reply", "first")},
                {agent_event("reply", "second"), std::chrono::milliseconds(0), /*hold_before=*/true},
                {StandinAgent::event("done", R"({"ok":true})")}});
  // env -i starts zav with only the variables in bench.env.
  std::vector<std::string> argv{"env", "-i"};
  for (const auto& [name, value] : bench.env) argv.push_back(name + "=" + value);
  argv.insert(argv.end(), {zav_binary().string(), "agent", "--mcp-url", "", "task"});
  // Runs zav without waiting for it, with its output going to agent.log.
  BackgroundProcess zav(argv, bench.root() / "agent.log");

  // The stream is held open until the first line has been seen.
  ASSERT_TRUE(zav.wait_for_log("✓ agent: first\n", std::chrono::seconds(120))) << zav.log_text();
  // zav is still running because the stream is not over.
  EXPECT_TRUE(zav.running());
  // Only the first line so far: the held second event has not been sent.
  EXPECT_EQ(zav.log_text(), "✓ agent: first\n");
  // Lets the held piece go on.
  agent.release();
  // Polls for up to 6000 × 20 ms = 120 s for zav to exit.
  for (int i = 0; i < 6000 && zav.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(zav.running());
  EXPECT_EQ(zav.log_text(), "✓ agent: first\n✓ agent: second\n");
}

}  // namespace
}  // namespace zav::test
