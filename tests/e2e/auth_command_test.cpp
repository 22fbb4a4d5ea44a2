// `zav auth`, `auth login`, `auth status`, `auth logout` and `deauth` as a user
// runs them, against the stand-in platform on loopback.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/background_process.h"
#include "support/emulated_stm32.h"  // processes_mentioning
#include "support/login_pages.h"
#include "support/server_child.h"
#include "support/standin_platform.h"
#include "support/terminal_run.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drops trailing newlines and spaces, so a file holding "1234\n" gives "1234".
std::string trim_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Fixture with one password account and a config whose frontend_url is the platform. It holds no
// tokens.
class AuthCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.add_account("ada@example.com", "s3cret horse");
    bench.env["ZAV_NO_NUDGE"] = "1";
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    // Starts with no tokens and offline false.
    write_config(platform.base_url(), json::object());
  }

  // The platform's addresses, with `extra` diagnosis members and top-level `offline`.
  void write_config(const std::string& server, const json& extra, bool offline = false) {
    // server may be set apart from the platform, for example to an unreachable port, while
    // frontend_url always stays the platform.
    json diagnosis = {{"server_url", server}, {"frontend_url", platform.base_url()}};
    diagnosis.update(extra);
    write_file(bench.config_file(),
               json({{"version", "1"}, {"default_device", json::object()}, {"diagnosis", diagnosis}, {"offline", offline}})
                   .dump());
  }

  // Reads back the whole config that zav left.
  json config() { return json::parse(read_file(bench.config_file())); }

  StandinPlatform platform;
  ZavBench bench;
};

// The config starts offline. A password sign-in must store a live pair, turn offline off and keep
// the file private.
TEST_F(AuthCommand, PasswordSignInStoresThePairPrivately) {
  write_config(platform.base_url(), json::object(), true);
  ProcessResult run = bench.run({"auth", "login", "--email", "ada@example.com", "--password", "s3cret horse"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Authenticated as ada@example.com\n");
  EXPECT_EQ(run.err, "");

  json stored = config();
  std::string access = stored["diagnosis"]["access_token"];
  EXPECT_TRUE(platform.access_token_live(access));
  EXPECT_TRUE(platform.refresh_token_live(stored["diagnosis"]["refresh_token"]));
  EXPECT_EQ(stored["offline"], false);
  struct stat info {};
  ASSERT_EQ(::stat(bench.config_file().c_str(), &info), 0);
  // Mode 0600: only the owner can read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "config.json holds a token";

  ProcessResult status = bench.run({"auth", "status"});
  ASSERT_EQ(status.status, 0);
  EXPECT_EQ(status.out, "Authenticated  (server: " + platform.base_url() +
                            ")\n  access_token : saved\n  refresh_token: saved\n");
  // status reports "saved" without ever printing the token.
  EXPECT_EQ(status.out.find(access), std::string::npos);
}

// A wrong password gives 401, and an unreachable server gets its own message. Neither writes an
// access token.
TEST_F(AuthCommand, FailedSignInsStoreNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--email", "ada@example.com", "--password", "wrong"}, "error: login failed (HTTP 401 Unauthorized)\n"},
      {{"--email", "ada@example.com", "--password", "x", "--server",
        "http://127.0.0.1:" + std::to_string(free_loopback_port())},
       "error: failed to reach diagnosis server for login\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"auth", "login"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult run = bench.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.error);
    // The wrong password never appears on stdout.
    EXPECT_EQ(run.out.find("wrong"), std::string::npos);
    EXPECT_FALSE(config()["diagnosis"].contains("access_token"));
  }
  // A 500 is reported in the same form as the 401, status code and reason.
  platform.answer_next("/api/auth/login", 500, "{}");
  ProcessResult run = bench.run({"auth", "login", "--email", "ada@example.com", "--password", "s3cret horse"});
  EXPECT_EQ(run.err, "error: login failed (HTTP 500 Internal Server Error)\n");
}

// --server sends the login to another platform for this run only; the stored server_url stays the
// fixture's.
TEST_F(AuthCommand, ServerOptionIsUsedButNotStored) {
  StandinPlatform other;
  other.add_account("bob@example.com", "pw");
  ProcessResult run =
      bench.run({"auth", "login", "--server", other.base_url(), "--email", "bob@example.com", "--password", "pw"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(other.count("/api/auth/login"), 1);
  EXPECT_EQ(platform.count("/api/auth/login"), 0);
  EXPECT_EQ(config()["diagnosis"]["server_url"], platform.base_url());
}

TEST_F(AuthCommand, BareAuthSignsInThroughTheBrowser) {
  struct Case {
    std::vector<std::string> args;
    bool stray_request_first;
  } cases[] = {
      {{"auth"}, false},
      // A lone --email does not stop the browser sign-in; a stray request to the
      // callback port before the real callback neither ends nor spoils it.
      {{"auth", "login", "--email", "x@y"}, true},
  };
  for (const auto& c : cases) {
    // Written into bench.bin() as xdg-open, which is the opener zav runs here.
    write_script(bench.bin() / "xdg-open",
                 StandinPlatform::browser_script("ada@example.com", "s3cret horse", c.stray_request_first));
    // Each case starts offline, so each sign-in is checked for turning offline off.
    write_config(platform.base_url(), json::object(), true);
    ProcessResult run = bench.run(c.args);
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    std::string page_prefix = platform.base_url() + "/login?cb=http%3A%2F%2F127.0.0.1%3A";
    EXPECT_TRUE(run.out.starts_with("Opening browser to sign in…\n  " + page_prefix)) << run.out;
    // The callback path ends in 32 lowercase hex digits.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("%2Fcallback%2F[0-9a-f]{32}\n\nIf the browser does not open, "
                                                      "paste the URL above into your browser\\.\nWaiting for login "
                                                      "\\(timeout 5 min, Ctrl\\+C to cancel\\)…\nAuthenticated "
                                                      "successfully\\.\n")))
        << run.out;
    json stored = config();
    EXPECT_TRUE(platform.access_token_live(stored["diagnosis"]["access_token"]));
    EXPECT_EQ(stored["offline"], false);
  }
  // Each browser got one argument, a private page that was gone once the sign-in ended.
  expect_login_pages_handed_and_gone(bench, 2);
  // 2 sign-ins × 2 requests each: the page load and the form.
  EXPECT_EQ(platform.count("/login"), 4) << "each browser loaded the page and sent the form";
  // The file holds the answers to the stray requests, and both are 404.
  EXPECT_EQ(read_file(bench.bin() / "stray-answers"), "404\n404\n") << "the forged callback was refused";
}

// While zav waits, no process's command line, the browser's included, may hold the callback
// secret. It reaches the browser through a private file instead.
TEST_F(AuthCommand, TheCallbackSecretIsOnNoCommandLineDuringTheWait) {
  // The browser holds, alive, until the test has looked at every process.
  const std::filesystem::path go = bench.root() / "go";
  write_script(bench.bin() / "xdg-open",
               StandinPlatform::browser_script("ada@example.com", "s3cret horse", false, go.string()));
  // ServerChild runs zav in the background, so the processes can be inspected in the middle of the
  // wait.
  ServerChild login({zav_binary().string(), "auth", "login"}, bench.env, bench.root());
  std::string out;
  // Polls for up to 1200 × 50 ms = 60 s, until the browser has written "holding" and zav has
  // printed its wait line.
  for (int i = 0; i < 1200; ++i) {
    out = login.stdout_text();
    if (std::filesystem::exists(bench.bin() / "holding") && out.find("Waiting for login") != std::string::npos) break;
    // zav must not exit during this wait.
    ASSERT_FALSE(login.wait_for_exit(0ms).has_value()) << out << login.stderr_text();
    std::this_thread::sleep_for(50ms);
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("%2Fcallback%2F([0-9a-f]{32})\n"))) << out;
  // The secret is the 32-hex-digit part of the callback path shown to the user.
  const std::string secret = m[1].str();

  // The scan sees the opener's command line, and no command line holds the secret.
  const std::string browser = "/proc/" + trim_line(read_file(bench.bin() / "holding"));
  // The browser is alive, so its command line is part of the scan.
  ASSERT_NE(read_file(browser + "/cmdline").find("xdg-open"), std::string::npos) << "the browser is not running";
  EXPECT_EQ(processes_mentioning(secret), std::vector<int>{});

  // The browser was handed a page only this user can read, which carries the address.
  std::smatch opened;
  const std::string handed = read_file(bench.bin() / "opened-urls");
  ASSERT_TRUE(std::regex_match(handed, opened, std::regex("file://(/\\S+)\n"))) << handed;
  const std::filesystem::path page = opened[1].str();
  // The page sits in bench.tmp(), which must be 0700, and the page itself must be 0600.
  EXPECT_EQ(page.parent_path(), bench.tmp());
  struct stat info {};
  // lstat does not follow a symlink, so the mode checked is that of the path itself.
  ASSERT_EQ(::lstat(page.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(bench.tmp().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The page carries the callback URL with the secret.
  EXPECT_NE(read_file(page).find("%2Fcallback%2F" + secret), std::string::npos);

  // Lets the browser go on and complete the sign-in.
  write_file(go, "");
  ASSERT_EQ(login.wait_for_exit(120s), std::optional<int>(0)) << login.stdout_text() << login.stderr_text();
  EXPECT_TRUE(login.stdout_text().ends_with("Authenticated successfully.\n"));
  EXPECT_TRUE(platform.access_token_live(config()["diagnosis"]["access_token"]));
  // A successful sign-in removes its page.
  EXPECT_FALSE(std::filesystem::exists(page)) << "the page outlived the wait";
}

// Ctrl+C at the terminal, a SIGTERM, or the terminal closed under it ends the
// wait for the browser as it always did, by the signal's default action; the
// page goes with it.
TEST_F(AuthCommand, AnInterruptedWaitTakesItsPageAlong) {
  // Each case pairs one way of ending the wait with the signal zav must die from.
  struct Case {
    const char* what;
    std::function<void(TerminalRun&)> interrupt;
    int signal_number;
  } cases[] = {
      {"Ctrl+C", [](TerminalRun& run) { run.type("\x03"); }, SIGINT},
      {"SIGTERM", [](TerminalRun& run) { run.signal(SIGTERM); }, SIGTERM},
      {"the terminal closed", [](TerminalRun& run) { run.hang_up(); }, SIGHUP},
  };
  // Sets up the browser for all three cases; the sign-ins below are ended only by the interrupts.
  install_idle_browser(bench);
  // Counts sign-ins, since opened_page takes the page opened by the nth one.
  size_t sign_ins = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // TerminalRun runs zav on a terminal, so a typed Ctrl+C and a hang-up reach it.
    TerminalRun run(bench, {"auth", "login"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for([](const std::string& screen) { return screen.find("Waiting for login") != std::string::npos; },
                             120s))
        << run.screen();
    auto page = opened_page(bench, sign_ins++, 120s);
    ASSERT_TRUE(page) << read_file(bench.bin() / "opened-urls");
    ASSERT_TRUE(std::filesystem::exists(*page));
    c.interrupt(run);
    // Holds no value if zav is still running after 60 s.
    auto status = run.wait(60s);
    ASSERT_TRUE(status) << "zav went on after " << c.what << ":\n" << run.screen();
    // zav was killed by that very signal rather than exiting, which is the signal's default
    // action.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal_number) << "status " << *status;
    EXPECT_FALSE(std::filesystem::exists(*page)) << "the page outlived the sign-in";
    // Nothing else is left in tmp either.
    EXPECT_TRUE(std::filesystem::is_empty(bench.tmp()));
  }
}

// A sign-in killed outright cannot tidy up: the next sign-in removes its page,
// and leaves the page of a sign-in still waiting in another process alone.
TEST_F(AuthCommand, TheNextSignInRemovesOnlyThePagesOfKilledSignIns) {
  // Two sign-ins run in the background, each in its own directory.
  install_idle_browser(bench);
  auto sign_in = [&](const std::string& name) {
    std::filesystem::create_directories(bench.root() / name);
    return std::make_unique<ServerChild>(std::vector<std::string>{zav_binary().string(), "auth", "login"}, bench.env,
                                         bench.root() / name);
  };
  auto waiting = sign_in("waiting");
  auto waiting_page = opened_page(bench, 0, 120s);
  ASSERT_TRUE(waiting_page) << waiting->stdout_text() << waiting->stderr_text();
  auto killed = sign_in("killed");
  auto killed_page = opened_page(bench, 1, 120s);
  ASSERT_TRUE(killed_page) << killed->stdout_text() << killed->stderr_text();
  ASSERT_EQ(::kill(killed->pid(), SIGKILL), 0);
  // ServerChild reports a death by signal as 128 plus the signal number.
  ASSERT_EQ(killed->wait_for_exit(60s), std::optional<int>(128 + SIGKILL));
  ASSERT_TRUE(std::filesystem::exists(*killed_page)) << "nothing can remove a page at SIGKILL";

  // A browser that completes the sign-in, used for the third sign-in.
  write_script(bench.bin() / "xdg-open", StandinPlatform::browser_script("ada@example.com", "s3cret horse"));
  ProcessResult next = bench.run({"auth", "login"});
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_FALSE(std::filesystem::exists(*killed_page)) << "the killed sign-in's page was left";
  EXPECT_TRUE(std::filesystem::exists(*waiting_page)) << "the page of a waiting sign-in was removed";
  // The waiting sign-in is still running after the next one finished.
  EXPECT_EQ(waiting->wait_for_exit(0ms), std::nullopt) << waiting->stdout_text() << waiting->stderr_text();

  // SIGTERM ends it, and it takes its own page with it, leaving tmp empty.
  ASSERT_EQ(::kill(waiting->pid(), SIGTERM), 0);
  EXPECT_EQ(waiting->wait_for_exit(60s), std::optional<int>(128 + SIGTERM));
  EXPECT_TRUE(std::filesystem::is_empty(bench.tmp()));
}

// No xdg-open is written in this test, so opening the browser fails. Nothing is stored, and the
// page is removed.
TEST_F(AuthCommand, NoBrowserEndsTheSignIn) {
  ProcessResult run = bench.run({"auth"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: failed to open browser\n");
  EXPECT_FALSE(config()["diagnosis"].contains("access_token"));
  EXPECT_TRUE(std::filesystem::is_empty(bench.tmp())) << "the forwarding page was left behind";
}

// logout revokes both tokens on the platform and removes them locally, while offline keeps its
// value.
TEST_F(AuthCommand, LogoutTellsThePlatformAndForgetsThePair) {
  auto pair = platform.issue_tokens("ada@example.com");
  write_config(platform.base_url(), {{"access_token", pair.access_token}, {"refresh_token", pair.refresh_token}}, true);
  ProcessResult run = bench.run({"auth", "logout"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Logged out.\n");
  EXPECT_FALSE(platform.access_token_live(pair.access_token));
  EXPECT_FALSE(platform.refresh_token_live(pair.refresh_token));
  json stored = config();
  // A member that is either missing or null counts as forgotten.
  EXPECT_FALSE(stored["diagnosis"].contains("access_token") && !stored["diagnosis"]["access_token"].is_null());
  EXPECT_EQ(stored["offline"], true) << "logout leaves offline mode as it is";

  // Nothing stored: nothing sent. An unreachable platform: still logged out.
  ProcessResult again = bench.run({"deauth"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Logged out.\n");
  // Still one logout request, so the second run, with nothing stored, sent none.
  EXPECT_EQ(platform.count("/api/auth/logout"), 1);
  // Token "a" with an unreachable server: logout still succeeds locally.
  write_config("http://127.0.0.1:" + std::to_string(free_loopback_port()), {{"access_token", "a"}});
  ProcessResult unreachable = bench.run({"deauth"});
  EXPECT_EQ(unreachable.status, 0);
  EXPECT_EQ(unreachable.out, "Logged out.\n");

  ProcessResult status = bench.run({"auth", "status"});
  // The server shown is the unreachable one now stored.
  EXPECT_EQ(status.out, "Not authenticated  (server: " + config()["diagnosis"]["server_url"].get<std::string>() +
                            ")\n  Run `zav auth login` to sign in.\n");
}

TEST_F(AuthCommand, StatusWithoutRefreshTokenAndUnreadableConfig) {
  // An empty access token with no refresh token.
  write_config(platform.base_url(), {{"access_token", ""}});
  ProcessResult status = bench.run({"auth", "status"});
  EXPECT_TRUE(status.out.ends_with("  refresh_token: none\n")) << status.out;
  EXPECT_TRUE(status.out.starts_with("Authenticated  (server: ")) << "an empty token counts as stored";

  // Broken JSON makes both status and logout exit 1 with a parse error instead of treating the
  // config as empty.
  write_file(bench.config_file(), "{not json");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"auth", "status"},
                                               std::vector<std::string>{"auth", "logout"}}) {
    ProcessResult run = bench.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("error: Could not parse config: ")) << run.err;
  }
}

}  // namespace
}  // namespace zav::test
