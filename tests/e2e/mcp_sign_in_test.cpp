// The sign-in tools of a real `zav mcp`, called through the official MCP SDK
// client (or over plain HTTP where the test drives the server's terminal),
// against the stand-in platform on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/ended_process.h"
#include "support/fake_tools.h"
#include "support/login_pages.h"
#include "support/mcp_session.h"
#include "support/server_child.h"
#include "support/standin_platform.h"
#include "support/terminal_run.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;

// Interop scripts are found under the source directory that the build passes in as ZAV_SOURCE_DIR.
std::filesystem::path interop_dir() { return std::filesystem::path(ZAV_SOURCE_DIR) / "tests" / "interop"; }

class McpSignIn : public ::testing::Test {
 protected:
  // A missing Node.js fails the whole fixture instead of skipping it. The account is added to the
  // platform before any server starts.
  void SetUp() override {
    auto found = platform::find_executable("node");
    ASSERT_TRUE(found) << "Node.js is needed for the interop tests";
    node = *found;
    platform.add_account("ada@example.com", "s3cret horse");
    bench.env["ZAV_NO_NUDGE"] = "1";
    // Nudges are off and ZAV_POLICY is 0, because text_of expects exactly one content item per
    // result.
    bench.env["ZAV_POLICY"] = "0";
    json diagnosis = {{"server_url", platform.base_url()}, {"frontend_url", platform.base_url()}};
    // The config is written before the server starts and points diagnosis at the platform's URL.
    // diagnosis() later re-reads this same file to find the tokens the server stored.
    write_file(bench.config_file(),
               json({{"version", "1"}, {"default_device", json::object()}, {"diagnosis", diagnosis},
                     {"mcp", {{"access_token", "m"}, {"refresh_token", "n"}}}})
                   .dump());
  }

  // An ASSERT inside this helper returns only from the helper, so a calling test goes on even if
  // the server never listened.
  void start_server() {
    server = std::make_unique<ServerChild>(
        std::vector<std::string>{zav_binary().string(), "mcp", "--port", std::to_string(port)}, bench.env, bench.root());
    ASSERT_TRUE(server->wait_until_listening(port, std::chrono::seconds(20))) << server->stderr_text();
  }

  // Runs the plan through the SDK client; one text per call (parallel steps give arrays).
  json call(const json& plan) {
    ProcessOptions options;
    options.env = bench.env;
    // The 240 s bound covers a whole plan, including complete_authentication waits of up to 60 s.
    options.timeout = std::chrono::seconds(240);
    // The script gets the endpoint URL and the plan as JSON. Its stdout must be a JSON array with
    // one outcome per step, in plan order.
    ProcessResult run = run_process({node.string(), (interop_dir() / "call_tools.mjs").string(),
                                     "http://127.0.0.1:" + std::to_string(port) + "/mcp", plan.dump()},
                                    options);
    // This is EXPECT, not ASSERT, so a failed run still reaches json::parse. That parse throws if
    // stdout is empty or is not JSON.
    EXPECT_EQ(run.status, 0) << run.err;
    json texts = json::array();
    for (const json& outcome : json::parse(run.out)) texts.push_back(text_of(outcome));
    return texts;
  }

  // An array recurses, so a parallel step yields an array of texts in the same order. An outcome
  // without "result" becomes an "<error …>" string, so a comparison fails and shows the raw
  // outcome instead of throwing.
  static json text_of(const json& outcome) {
    if (outcome.is_array()) {
      json all = json::array();
      for (const json& one : outcome) all.push_back(text_of(one));
      return all;
    }
    if (!outcome.contains("result")) return "<error " + outcome.dump() + ">";
    // Refusals such as "ERROR: login failed" arrive as text inside a result whose isError is
    // false, not as protocol errors.
    EXPECT_EQ(outcome["result"]["isError"], false);
    EXPECT_EQ(outcome["result"]["content"].size(), 1u) << "no hint or nudge in this bench";
    return outcome["result"]["content"][0]["text"];
  }

  // The file is re-read on every call, so it reflects the server's latest write.
  json diagnosis() { return json::parse(read_file(bench.config_file()))["diagnosis"]; }

  // Members are destroyed in reverse order, so the server child goes before the bench and the
  // platform it talks to.
  StandinPlatform platform;
  ZavBench bench;
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
  std::filesystem::path node;
  std::unique_ptr<ServerChild> server;
};

// One client run executes these steps in order. An email alone and a password alone get the same
// both-or-neither refusal, a wrong password surfaces the platform's 401, and the final status sees
// the stored token.
TEST_F(McpSignIn, PasswordSignInStatusLogoutAndClear) {
  start_server();
  json texts = call(json::array({
      {{"tool", "auth_status"}},
      {{"tool", "authenticate"}, {"args", {{"email", "ada@example.com"}}}},
      {{"tool", "authenticate"}, {"args", {{"password", "x"}}}},
      {{"tool", "authenticate"}, {"args", {{"email", "ada@example.com"}, {"password", "wrong"}}}},
      {{"tool", "authenticate"}, {"args", {{"email", "ada@example.com"}, {"password", "s3cret horse"}}}},
      {{"tool", "auth_status"}},
  }));
  EXPECT_EQ(texts, json::array({
                       "ERROR: not authenticated — run `zav auth login`",
                       "ERROR: provide both email and password, or neither for browser login",
                       "ERROR: provide both email and password, or neither for browser login",
                       "ERROR: login failed (HTTP 401 Unauthorized)",
                       "OK: authenticated",
                       "OK: authenticated",
                   }));
  std::string access = diagnosis()["access_token"];
  // The token must be live now so that the later logout can be seen to revoke it.
  ASSERT_TRUE(platform.access_token_live(access));

  texts = call(json::array({
      {{"tool", "auth_logout"}},
      {{"tool", "auth_status"}},
      {{"tool", "auth_logout"}},
      {{"tool", "complete_authentication"}},
      {{"tool", "auth_clear"}},
      {{"tool", "auth_clear"}},
  }));
  // A repeated logout and a repeated clear still answer OK. complete_authentication with no
  // browser login pending is refused.
  EXPECT_EQ(texts, json::array({
                       "OK: logged out",
                       "ERROR: not authenticated — run `zav auth login`",
                       "OK: logged out",
                       "ERROR: no pending browser login — call authenticate (with no email/password) first",
                       "OK: tokens cleared",
                       "OK: tokens cleared",
                   }));
  EXPECT_FALSE(platform.access_token_live(access));
  // Only the first logout reaches the platform.
  EXPECT_EQ(platform.count("/api/auth/logout"), 1) << "the second logout had no token to send";
  json stored = json::parse(read_file(bench.config_file()));
  // is_null holds whether the key was set to null or removed, since operator[] on a missing key
  // yields null.
  EXPECT_TRUE(stored["mcp"]["access_token"].is_null());
}

TEST_F(McpSignIn, BrowserSignInCompletesThroughTheParkedListener) {
  // browser_script builds the xdg-open script from the account's email and password. Within its 60
  // s, the first completion sees the sign-in arrive at the listener that authenticate left
  // waiting.
  write_script(bench.bin() / "xdg-open", StandinPlatform::browser_script("ada@example.com", "s3cret horse"));
  start_server();
  json texts = call(json::array({
      {{"tool", "authenticate"}},
      {{"tool", "complete_authentication"}, {"args", {{"timeout", 60}}}},
      {{"tool", "complete_authentication"}, {"args", {{"timeout", 1}}}},
  }));
  ASSERT_EQ(texts.size(), 3u);
  std::string opened = texts[0];
  std::string prefix = "OK: browser opened for login. After you sign in, call complete_authentication. If the "
                       "browser did not open, visit: " +
                       platform.base_url() + "/login?cb=http%3A%2F%2F127.0.0.1%3A";
  EXPECT_TRUE(opened.starts_with(prefix)) << opened;
  EXPECT_TRUE(std::regex_search(opened, std::regex("%2Fcallback%2F[0-9a-f]{32}$"))) << opened;
  EXPECT_EQ(texts[1], "OK: authenticated");
  // The successful completion consumed the pending sign-in, so nothing is left for the second one.
  EXPECT_EQ(texts[2], "ERROR: no pending browser login — call authenticate (with no email/password) first");
  EXPECT_TRUE(platform.access_token_live(diagnosis()["access_token"]));
  // The browser was handed a private page, removed once the wait had ended.
  expect_login_pages_handed_and_gone(bench, 1);
}

TEST_F(McpSignIn, SecondBrowserSignInReplacesTheFirstAndTimeOutConsumesIt) {
  // Each authenticate opens a listener on its own port.
  start_server();  // no browser on PATH: the page address is in the text
  json texts = call(json::array({
      {{"tool", "authenticate"}, {"args", json::object()}},
      {{"tool", "authenticate"}, {"args", json::object()}},
      {{"tool", "complete_authentication"}, {"args", {{"timeout", 0}}}},
      {{"tool", "complete_authentication"}, {"args", {{"timeout", 0}}}},
  }));
  // The port lies between the last "%3A" and the next "%2F". For example, "…1%3A41234%2Fcallback…"
  // gives 41234.
  auto port_in = [](const std::string& text) {
    size_t at = text.rfind("%3A") + 3;
    return std::stoi(text.substr(at, text.find("%2F", at) - at));
  };
  int first = port_in(texts[0]), second = port_in(texts[1]);
  EXPECT_NE(first, second);
  // Replacing a sign-in closes the first listener.
  EXPECT_FALSE(loopback_port_open(static_cast<uint16_t>(first))) << "the replaced listener is closed";
  // A timeout of 0 ends the wait at once and consumes the pending sign-in, which is why the next
  // completion finds none.
  EXPECT_EQ(texts[2], "ERROR: login timed out — no browser callback received");
  EXPECT_EQ(texts[3], "ERROR: no pending browser login — call authenticate (with no email/password) first");
  EXPECT_FALSE(loopback_port_open(static_cast<uint16_t>(second)));
  // An empty tmp folder shows that no sign-in page survived.
  EXPECT_TRUE(std::filesystem::is_empty(bench.tmp())) << "a forwarding page outlived its sign-in";
}

// The script appends each run's arguments, each followed by '|', as one line in claude-calls. It
// exits 3 on an add whenever a claude-fails file sits beside it.
TEST_F(McpSignIn, ReconnectSignsInAndRegistersAgain) {
  // A stand-in `claude` that records its arguments; the add fails on the second run.
  write_script(bench.bin() / "claude",
               "#!/bin/sh\nprintf '%s|' \"$@\" >> \"$(dirname \"$0\")/claude-calls\"; echo >> \"$(dirname \"$0\")/claude-calls\"\n"
               "[ \"$2\" = add ] && [ -e \"$(dirname \"$0\")/claude-fails\" ] && exit 3\nexit 0\n");
  start_server();
  json args = {{"email", "ada@example.com"}, {"password", "s3cret horse"}};
  json texts = call(json::array({{{"tool", "auth_reconnect"}, {"args", args}},
                                 {{"tool", "auth_reconnect"}, {"args", {{"email", "ada@example.com"}}}}}));
  EXPECT_EQ(texts[0], "OK: reconnected. Re-registered with Claude Code. Restart Claude Code to pick up the new connection.");
  EXPECT_EQ(texts[1], "ERROR: provide both email and password, or neither for browser login");
  EXPECT_EQ(read_file(bench.bin() / "claude-calls"),
            "mcp|remove|--scope|user|zav|\nmcp|add|--scope|user|--transport|http|zav|http://127.0.0.1:3010/mcp|\n");
  EXPECT_TRUE(platform.access_token_live(diagnosis()["access_token"]));

  // With claude-fails present, the add exits 3, yet reconnect still answers OK and spells out the
  // command to run by hand.
  write_file(bench.bin() / "claude-fails", "");
  texts = call(json::array({{{"tool", "auth_reconnect"}, {"args", args}}}));
  EXPECT_EQ(texts[0], "OK: reconnected. Could not re-register; run: claude mcp add --scope user --transport http zav "
                      "http://127.0.0.1:3010/mcp Restart Claude Code to pick up the new connection.");

  // Without any claude on the server's PATH, the note says how to register by hand.
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"})
    if (std::filesystem::exists(std::filesystem::path(dir) / "claude"))
      GTEST_SKIP() << "no machine without claude: it is installed system-wide here";
  // Removing the script leaves no such command on PATH only if none is installed in the system
  // folders, which is why the loop above skips otherwise.
  std::filesystem::remove(bench.bin() / "claude");
  texts = call(json::array({{{"tool", "auth_reconnect"}, {"args", args}}}));
  EXPECT_EQ(texts[0], "OK: reconnected. `claude` CLI not found — register manually: claude mcp add --scope user "
                      "--transport http zav http://127.0.0.1:3010/mcp Restart Claude Code to pick up the new connection.");
}

// The server ended by SIGTERM or by Ctrl+C at its terminal while a browser
// sign-in waits takes the sign-in's page along, also when a build tool ran
// after the sign-in began or runs still, and ends as it always did.
TEST_F(McpSignIn, AnEndedServerTakesThePendingSignInsPageAlong) {
  install_idle_browser(bench);
  install_fake_tools(bench, {"pio"});
  bench.env[kFakeStandInBuilds] = "1";
  bench.env["ZAV_BUILD_BACKEND"] = "platformio";
  const json compile = {{"sketch", copy_sketch_fixture(bench, "blink").string()}, {"board", "esp32dev"}};
  // end delivers the ending to the terminal run, and signal_number is the signal the server must
  // die of.
  struct Case {
    const char* what;
    std::function<void(TerminalRun&)> end;
    int signal_number;
    bool build_running;  // else the build ended before the signal
  } cases[] = {
      {"SIGTERM", [](TerminalRun& run) { run.signal(SIGTERM); }, SIGTERM, false},
      {"Ctrl+C", [](TerminalRun& run) { run.type("\x03"); }, SIGINT, false},
      {"Ctrl+C during a build", [](TerminalRun& run) { run.type("\x03"); }, SIGINT, true},
  };
  size_t sign_ins = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case clears the fake tools' state and sets its own scenario. A running build has
    // pio.compile sleep.
    std::filesystem::remove_all(fake_dir(bench) / "state");
    set_fake_scenario(bench, c.build_running ? R"({"pio.compile": [{"sleep": 300}]})" : "{}");
    // Each case gets its own port and its own terminal server. sign_ins indexes the opened pages,
    // so opened_page waits for this case's page.
    const uint16_t server_port = static_cast<uint16_t>(free_loopback_port());
    TerminalRun server(bench, {"mcp", "--port", std::to_string(server_port)});
    ASSERT_TRUE(server.wait_for([](const std::string& screen) { return screen.find("listening on") != std::string::npos; },
                                std::chrono::seconds(60)))
        << server.screen();
    McpSession session;
    ASSERT_NO_FATAL_FAILURE(session.open(server_port, std::chrono::seconds(600)));
    ASSERT_TRUE(session.call_text("authenticate", json::object()).starts_with("OK: browser opened")) << server.screen();
    auto page = opened_page(bench, sign_ins++, std::chrono::seconds(120));
    ASSERT_TRUE(page) << read_file(bench.bin() / "opened-urls");
    // While the build sleeps, the compile call cannot answer before the server ends, so that
    // thread is joined only afterwards. Otherwise it is joined first, and the compile must have
    // succeeded.
    std::thread build([&] {
      std::string text = session.call_text("compile", compile);
      if (!c.build_running) {
        EXPECT_NE(text.find("\"ok\":true"), std::string::npos) << text;
      }
    });
    std::optional<pid_t> tool;
    if (c.build_running) {
      tool = running_fake_step(bench, "pio.compile", std::chrono::seconds(120));
      EXPECT_TRUE(tool) << server.screen();
    } else {
      build.join();
    }
    EXPECT_TRUE(std::filesystem::exists(*page));
    c.end(server);
    auto status = server.wait(std::chrono::seconds(60));
    // If the server outlives the wait, SIGKILL ends it so that the compile thread's call returns
    // and the join cannot hang. The ASSERT then fails and shows the screen.
    if (!status) server.signal(SIGKILL);
    if (build.joinable()) build.join();
    ASSERT_TRUE(status) << "the server went on after " << c.what << ":\n" << server.screen();
    // The server must die of the very signal it got, not exit with a status.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal_number) << "status " << *status;
    EXPECT_FALSE(std::filesystem::exists(*page)) << "the page outlived the server";
    // In a build case, the pio process found running must also end within 20 seconds of the
    // server.
    if (tool) {
      EXPECT_TRUE(process_ends_within(*tool, std::chrono::seconds(20))) << "the build tool outlived the server";
    }
  }
}

}  // namespace
}  // namespace zav::test
