// The platform commands (auth, deauth, ota, fleet, repair, agent, provision
// batch): offline by the environment and by config.json, and against the
// stand-in platform signed in, signed out, with a refused token that is
// renewed, and with the platform failing.
#include "differential/cloud_standins.h"

#include <memory>

#include "support/background_process.h"

namespace zav::difftest {
namespace {
using nlohmann::json;
using Setup = std::function<void(Sandbox&, CloudStandins&)>;

// Twelve bytes: the four escaped bytes and "firmware". The length is given explicitly so that the
// embedded zero byte and what follows it are kept. Each scenario writes these bytes as fw.bin.
const std::string kImageBytes(
    "\xe9\x01\x02\x00"
    "firmware",
    12);

// The platform commands, one line each; "{image}" and "{url}" are filled in
// for the sandbox they run in, as are the sandbox's own placeholders.
const std::vector<Words>& every_cloud_command() {
  // Built once on first use. Each line is used alone in a case, and the variant loops in
  // offline_cases and cloud_cases go over them in this order. Every line is nonempty, which
  // first_path relies on.
  static const std::vector<Words> lines = {
      {"auth", "login", "--email", kEmail, "--password", kPassword},
      {"auth"},
      {"auth", "login", "--email", kEmail},
      {"auth", "status"},
      {"auth", "logout"},
      {"deauth"},
      {"ota", "deploy", "{image}", "--version", "1.1.0", "--group", "lab"},
      {"ota", "status"},
      {"ota", "list"},
      {"ota", "devices"},
      {"fleet"},
      {"fleet", "--json"},
      {"repair", "--serial", kCrashLine, "--build-id", "b1d", "--board", "esp32:esp32:esp32"},
      {"agent", "make the LED blink"},
      {"provision", "batch", "--project", kProject, "--secret", kFleetSecret, "--fleet-url", "{url}", "--out",
       "creds.h"},
  };
  return lines;
}

Words filled(const Words& words, Sandbox& sandbox, const CloudStandins& cloud) {
  Words out;
  for (std::string w : words) {
    // Only a word that is exactly "{image}" becomes the absolute path of fw.bin in the bench root.
    // Other placeholders such as {nobody} and {root} are left for sandbox.filled.
    if (w == "{image}") w = (sandbox.bench.root() / "fw.bin").string();
    for (size_t at = w.find("{url}"); at != std::string::npos; at = w.find("{url}")) w.replace(at, 5, cloud.url());
    out.push_back(w);
  }
  return sandbox.filled(out);
}

// One sandbox, the stand-ins, `setup`, then each of `lines` in turn.
Case scenario(const std::string& group, const std::string& title, std::vector<Words> lines, Setup setup) {
  return {group, title, [lines, setup](CaseRun& run) {
            CloudStandins cloud(run);
            Sandbox sandbox(run);
            sandbox.write("fw.bin", kImageBytes);
            cloud.install_browser(sandbox);
            setup(sandbox, cloud);
            for (const Words& words : lines) sandbox.zav(filled(words, sandbox, cloud));
          }};
}

Case one(const std::string& group, const std::string& note, const Words& words, Setup setup) {
  // A scenario of one line, for example note "signed in" gives a title of command_title(words)
  // followed by "  [signed in]".
  return scenario(group, command_title(words) + (note.empty() ? "" : "  [" + note + "]"), {words}, setup);
}

// The request path a command line's first platform request goes to.
std::string first_path(const Words& words) {
  // Any auth line other than login, including bare "auth" and "auth status", maps to the logout
  // path, and any command not named falls through to the provision path. The loops that use this
  // skip the lines where that mapping would not hold.
  const std::string& w0 = words[0];
  if (w0 == "auth" || w0 == "deauth") {
    if (words.size() > 1 && words[1] == "login") return "/api/auth/login";
    return "/api/auth/logout";
  }
  if (w0 == "ota") {
    if (words[1] == "deploy") return "/api/ota/deploy";
    if (words[1] == "status") return "/api/ota/status";
    if (words[1] == "list") return "/api/ota/deployments";
    return "/api/ota/devices";
  }
  if (w0 == "fleet") return "/api/ota/devices";
  if (w0 == "repair") return "/repair";
  if (w0 == "agent") return "/v1/agent/run";
  return "/internal/provision-batch";
}

bool signs_in_by_browser(const Words& words) {
  // These are the two sign-in lines that give no password.
  return words == Words{"auth"} || words == Words{"auth", "login", "--email", kEmail};
}

}  // namespace

// Each command runs twice: once with ZAV_OFFLINE=1 over a signed-in config, and once with
// config.json's offline flag alone. Six further spellings of the variable, among them "0", "off"
// and "maybe", run `ota devices` against a config that already says offline.
std::vector<Case> offline_cases() {
  std::vector<Case> cases;
  for (const Words& words : every_cloud_command()) {
    cases.push_back(one("offline", "ZAV_OFFLINE=1", words, [](Sandbox& s, CloudStandins& c) {
      s.write_config(c.signed_in());
      s.set_env("ZAV_OFFLINE", "1");
    }));
    cases.push_back(one("offline", "offline: true in config.json", words,
                        [](Sandbox& s, CloudStandins& c) { s.write_config(c.signed_in(json::object(), true)); }));
  }
  // The switch's other spellings, and "0" overriding the file.
  for (const char* value : {" Yes ", "on", "TRUE", "0", "off", "maybe"})
    cases.push_back(one("offline", std::string("ZAV_OFFLINE='") + value + "', offline: true in config.json",
                        {"ota", "devices"}, [value](Sandbox& s, CloudStandins& c) {
                          s.write_config(c.signed_in(json::object(), true));
                          s.set_env("ZAV_OFFLINE", value);
                        }));
  return cases;
}

std::vector<Case> cloud_cases() {
  std::vector<Case> cases;
  auto signed_in = [](Sandbox& s, CloudStandins& c) { s.write_config(c.signed_in()); };
  auto signed_out = [](Sandbox& s, CloudStandins& c) { s.write_config(c.signed_out()); };
  for (const Words& words : every_cloud_command()) cases.push_back(one("cloud", "signed in", words, signed_in));
  for (const Words& words : every_cloud_command()) cases.push_back(one("cloud", "signed out", words, signed_out));
  for (const Words& words : every_cloud_command()) {
    // Provision lines and the browser sign-ins are skipped here, so the token variants apply only
    // to the remaining commands.
    if (words[0] == "provision" || signs_in_by_browser(words)) continue;
    // Every access token refused once: the command renews the pair and tries again.
    cases.push_back(one("cloud", "token refused, renewed", words, [](Sandbox& s, CloudStandins& c) {
      s.write_config(c.signed_in());
      c.platform.expire_access_tokens();
    }));
    cases.push_back(one("cloud", "token refused, renewal refused", words, [](Sandbox& s, CloudStandins& c) {
      s.write_config(c.signed_in());
      c.platform.expire_access_tokens();
      // The renewal request is refused too, with a 401 and an error body.
      c.platform.answer_next("/api/auth/refresh", 401, R"({"error":"invalid refresh token"})");
    }));
    cases.push_back(one("cloud", "token refused, no refresh token", words, [](Sandbox& s, CloudStandins& c) {
      // The config is signed in but has a null refresh_token, so there is nothing to renew with.
      s.write_config(c.signed_in({{"refresh_token", nullptr}}));
      c.platform.expire_access_tokens();
    }));
    if (words[0] == "ota" || words[0] == "fleet" || words[0] == "repair" || words[0] == "agent") {
      std::string path = first_path(words);
      cases.push_back(one("cloud", "token refused with an endless body, renewed", words,
                          [path](Sandbox& s, CloudStandins& c) {
                            s.write_config(c.signed_in());
                            // The command's first request gets a 401 whose generated body is 1 <<
                            // 30 bytes, which is one GiB.
                            c.platform.answer_next_generated(path, 401, 1ull << 30);
                          }));
    }
  }
  for (const Words& words : every_cloud_command()) {
    // The browser sign-ins and "auth status" are left out of the failure rows.
    if (signs_in_by_browser(words) || words == Words{"auth", "status"}) continue;
    std::string path = first_path(words);
    cases.push_back(one("cloud", "platform answers 500 at " + path, words, [path](Sandbox& s, CloudStandins& c) {
      s.write_config(c.signed_in());
      c.platform.answer_next(path, 500, R"({"error":"db down","detail":"x"})");
    }));
    cases.push_back(one("cloud", "platform answers 502 HTML at " + path, words, [path](Sandbox& s, CloudStandins& c) {
      s.write_config(c.signed_in());
      c.platform.answer_next(path, 502, "<html>bad gateway</html>", "text/html");
    }));
    cases.push_back(
        one("cloud", "platform answers broken JSON at " + path, words, [path](Sandbox& s, CloudStandins& c) {
          s.write_config(c.signed_in());
          // The body is JSON cut off after its opening bracket, sent with status 200.
          c.platform.answer_next(path, 200, "{\"data\": [");
        }));
    cases.push_back(one("cloud", "server URL answers nobody", words, [](Sandbox& s, CloudStandins& c) {
      // Both the top-level server_url and agent.server_url point at the context's dead URL. This
      // row does not depend on path, but it is still added once per command.
      json config = c.signed_in({{"server_url", s.run.context().dead_url()}});
      config["agent"]["server_url"] = s.run.context().dead_url();
      s.write_config(config);
    }));
  }

  // Lines that need more than one command or options of their own.
  cases.push_back(scenario("cloud", "a deployment followed through status, list and fleet",
                           {{"ota", "deploy", "{image}", "--version", "1.1.0", "--group", "lab", "--device-type",
                             "esp32", "--device-type", "esp32s3", "--project", "", "--retries=-1"},
                            {"ota", "deploy", "{image}", "--version", "1.1.0", "--group", "lab", "--max-in-flight", "0",
                             "--name", "nightly"},
                            {"ota", "status"},
                            {"ota", "status", "dep-1-7c1e9a40"},
                            {"ota", "status", ""},
                            {"ota", "status", "dep-404"},
                            {"ota", "list"},
                            {"fleet"},
                            {"fleet", "--json", "--deployment", "dep-1-7c1e9a40"},
                            {"fleet", "--json", "--watch", "--deployment", "dep-2-7c1e9a40"}},
                           signed_in));
  // Setup writes an empty empty.bin, so that line reaches the command. missing.bin does not exist
  // and "." is a directory. The two version strings are "v1.2.0" and "1.2".
  cases.push_back(scenario("cloud", "ota deploy refusals",
                           {{"ota", "deploy", "{image}", "--version", "v1.2.0", "--group", "lab"},
                            {"ota", "deploy", "missing.bin", "--version", "1.2.0", "--group", "lab"},
                            {"ota", "deploy", ".", "--version", "1.2.0", "--group", "lab"},
                            {"ota", "deploy", "empty.bin", "--version", "1.2.0", "--group", "lab"},
                            {"ota", "deploy", "{image}", "--version", "1.2", "--group", "lab"}},
                           [](Sandbox& s, CloudStandins& c) {
                             s.write_config(c.signed_in());
                             s.write("empty.bin", "");
                           }));
  // Starts signed out, so the later status and logout lines see what the earlier login attempts
  // left behind.
  cases.push_back(scenario("cloud", "sign-in failures and a server option",
                           {{"auth", "login", "--email", kEmail, "--password", "wrong"},
                            {"auth", "login", "--email", kEmail, "--password", "x", "--server", "{nobody}"},
                            {"auth", "login", "--server", "{url}/", "--email", kEmail, "--password", kPassword},
                            {"auth", "status"},
                            {"auth", "logout", "--server", "{nobody}"},
                            {"auth", "status"},
                            {"deauth"}},
                           signed_out));
  cases.push_back(scenario("cloud", "no server configured",
                           {{"ota", "devices"}, {"fleet"}, {"auth", "status"}, {"repair", "--serial", kCrashLine}},
                           [](Sandbox& s, CloudStandins& c) {
                             // The server_url is set to "//".
                             s.write_config(c.signed_in({{"server_url", "//"}}));
                           }));
  // Crash-free serial text, no capture source, a port path under the sandbox root with a 100 ms
  // capture, and an empty serial string.
  cases.push_back(scenario("cloud", "repair without crash text, and a plain boot log",
                           {{"repair", "--serial", "rst:0x1 (POWERON_RESET)"},
                            {"repair"},
                            {"repair", "--port", "{root}/ttyUSB9", "--capture-ms", "100"},
                            {"repair", "--serial", ""}},
                           signed_in));
  cases.push_back(scenario("cloud", "agent options",
                           {{"agent", "--no-stream", "--project", "p-override", "task"},
                            {"agent", "--mcp-url", "{nobody}/mcp", "task"},
                            {"agent", "--mcp-url", "", "task"},
                            {"agent", "--agent-url", "{url}//", "task"},
                            {"agent", "--agent-url", "  ", "task"},
                            {"agent", "--agent-url", "{nobody}", "--mcp-url", "", "task"}},
                           signed_in));
  cases.push_back(scenario(
      "cloud", "agent runs that end badly", {{"agent", "flash it"}, {"agent", "--no-stream", "flash it"}},
      [](Sandbox& s, CloudStandins& c) {
        s.write_config(c.signed_in());
        // Each braced entry is one scripted answer: first an error event, then a done event with
        // ok false.
        c.agent.script(
            {{test::StandinAgent::event("agent", json({{"kind", "error"}, {"content", "flash failed"}}).dump())},
             {test::StandinAgent::event("done", R"({"ok":false,"error":"board did not answer"})")}});
      }));
  cases.push_back(scenario("cloud", "an agent run of 80 MiB of progress events",
                           {{"agent", "task"}, {"agent", "--no-stream", "task"}}, [](Sandbox& s, CloudStandins& c) {
                             s.write_config(c.signed_in());
                             const std::string step =
                                 test::StandinAgent::event("agent", json({{"kind", "info"}, {"content", "step"}}).dump());
                             const std::string reply = test::StandinAgent::event(
                                 "agent", json({{"kind", "reply"}, {"content", "done"}}).dump());
                             // The byte count is rounded down to whole events: 80 MiB is 83886080
                             // bytes, so for a 60-byte step, 1398101 steps times 60 gives
                             // 83886060.
                             c.agent.script({{step, std::chrono::milliseconds(20), false, step,
                                              (80 * (1ull << 20) / step.size()) * step.size()},
                                             {reply},
                                             {test::StandinAgent::event("done", R"({"ok":true})")}});
                           }));
  cases.push_back(scenario("cloud", "an agent run whose replies pass 16 MiB", {{"agent", "--no-stream", "task"}},
                           [](Sandbox& s, CloudStandins& c) {
                             s.write_config(c.signed_in());
                             const std::string big = test::StandinAgent::event(
                                 "agent", json({{"kind", "reply"}, {"content", std::string(1000000, 'r')}}).dump());
                             const std::string last = test::StandinAgent::event(
                                 "agent", json({{"kind", "reply"}, {"content", "the end"}}).dump());
                             // The content is 1000000 characters, and 19 copies of the event make
                             // more than 19000000 bytes. That is past 16 MiB, which is 16777216
                             // bytes, before the final reply.
                             c.agent.script({{big, std::chrono::milliseconds(20), false, big, 19 * big.size()},
                                             {last},
                                             {test::StandinAgent::event("done", R"({"ok":true})")}});
                           }));
  // flock holds refresh.lock, next to config.json, while the shell prints "held" and then sleeps
  // for 600 seconds. The case waits up to 60 s for "held" and reports a harness error if it never
  // appears. The holder lives on through the after_command lambda's copy of the shared pointer,
  // which stops it.
  cases.push_back(slow(scenario("cloud", "refresh.lock held by another process past the wait", {{"ota", "list"}},
                                [](Sandbox& s, CloudStandins& c) {
                                  s.write_config(c.signed_in());
                                  c.platform.expire_access_tokens();
                                  const auto lock = s.bench.config_file().parent_path() / "refresh.lock";
                                  auto holder = std::make_shared<test::BackgroundProcess>(
                                      std::vector<std::string>{"/usr/bin/flock", lock.string(), "/bin/sh", "-c",
                                                               "echo held; exec sleep 600"},
                                      s.bench.root() / "holder.log");
                                  if (!holder->wait_for_log("held", std::chrono::seconds(60)))
                                    s.run.harness_error("the lock holder did not start");
                                  s.settle_later("holder.log");
                                  s.after_command = [holder] { holder->stop(); };
                                })));
  // One sandbox runs a full batch into an existing fw/creds.h, then a wrong secret, a missing
  // secret, a missing fleet URL, an empty project, no project, and a dead fleet URL.
  cases.push_back(
      scenario("cloud", "provision batch options and refusals",
               {{"provision", "batch", "--project", kProject, "--count", "25", "--out", "fw/creds.h", "--fleet-url",
                 "{url}/", "--secret", kFleetSecret},
                {"provision", "batch", "--project", kProject, "--fleet-url", "{url}", "--secret", "wrong"},
                {"provision", "batch", "--project", kProject, "--fleet-url", "{url}"},
                {"provision", "batch", "--project", kProject, "--secret", kFleetSecret},
                {"provision", "batch", "--project", "", "--fleet-url", "{url}", "--secret", kFleetSecret},
                {"provision", "batch", "--fleet-url", "{url}", "--secret", kFleetSecret},
                {"provision", "batch", "--project", kProject, "--fleet-url", "{nobody}", "--secret", kFleetSecret}},
               [](Sandbox& s, CloudStandins& c) {
                 s.write_config(c.signed_in());
                 // The old content is written first, so the first line's output replaces an
                 // existing file.
                 s.write("fw/creds.h", "old content that must go\n");
               }));
  // The setup writes no config.json; only the two environment variables supply the fleet URL and
  // secret.
  cases.push_back(scenario("cloud", "provision batch from the environment",
                           {{"provision", "batch", "--project", kProject}}, [](Sandbox& s, CloudStandins& c) {
                             s.set_env("ZAV_FLEET_URL", c.url());
                             s.set_env("ZAV_FLEET_SECRET", kFleetSecret);
                           }));
  return cases;
}

}  // namespace zav::difftest
