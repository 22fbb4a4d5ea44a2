// `zav repair` as a user runs it: crash text given or captured from the board,
// the diagnosis report, the sign-in when none is stored and the renewal of a
// refused token, against the stand-in platform on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>

#include "support/background_process.h"
#include "support/cloud_bench.h"
#include "support/pty_pair.h"
#include "support/unlockable_files.h"

namespace zav::test {
namespace {

using nlohmann::json;

const std::string kRule = "─────────────────────────────────────────";
// Given through --serial by repair() and echoed by the board in the capture test.
const std::string kCrash = "Guru Meditation Error: Core  1 panic'ed (LoadProhibited). Exception was unhandled.";
// The whole stdout for kCrash with build id b1d. Comparing the full text pins the layout: labels
// padded to one colon column, sections split by blank lines, and alternatives shown as "[class]
// text".
const std::string kReport = kRule +
                            "\n"
                            "  Crash class : null_pointer\n"
                            "  Confidence  : 87%\n"
                            "  Build ID    : b1d\n"
                            "\n"
                            "  Root cause:\n"
                            "    A null pointer was read in loop().\n"
                            "    Check the sensor handle before use.\n"
                            "\n"
                            "  Alternative diagnoses:\n"
                            "    [use_after_free] a freed buffer was read\n" +
                            kRule + "\n";

class RepairCommand : public ::testing::Test {
 protected:
  // Every test starts signed in; a test that needs another state calls sign_in again with some
  // fields set to null.
  void SetUp() override { cloud.sign_in(); }

  // The extra arguments go after "--build-id b1d", so tests can add --board or --server.
  ProcessResult repair(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"repair", "--serial", kCrash, "--build-id", "b1d"};
    args.insert(args.end(), more.begin(), more.end());
    return cloud.run(args);
  }

  // Only both tokens missing or null counts as signed out; a single leftover token does not.
  bool signed_out() {
    json d = cloud.diagnosis();
    return (!d.contains("access_token") || d["access_token"].is_null()) &&
           (!d.contains("refresh_token") || d["refresh_token"].is_null());
  }

  CloudBench cloud;
};

TEST_F(RepairCommand, ReportOfTheGivenCrashText) {
  ProcessResult run = repair({"--board", "esp32:esp32:esp32"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kReport);
  EXPECT_EQ(run.err, "");
  auto sent = cloud.platform.requests("/repair");
  ASSERT_EQ(sent.size(), 1u);
  // ordered_json keeps insertion order, so the body must list serial_output, build_id and board in
  // that order and no other.
  EXPECT_EQ(sent[0].body, nlohmann::ordered_json({{"serial_output", kCrash}, {"build_id", "b1d"}, {"board", "esp32:esp32:esp32"}}).dump());

  // Text with no crash in it and no build id gives class "unknown" at 10%, an empty root cause,
  // and no Build ID or alternatives lines.
  ProcessResult plain = cloud.run({"repair", "--serial", "rst:0x1 (POWERON_RESET)"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, kRule + "\n  Crash class : unknown\n  Confidence  : 10%\n\n  Root cause:\n" + kRule + "\n");
}

TEST_F(RepairCommand, CapturesTheBoardWhenNoTextIsGiven) {
  PtyPair board;
  board.send("boot\r\n" + kCrash + "\r\n");
  ProcessResult run = cloud.run({"repair", "--port", board.port(), "--baud", "115200", "--capture-ms", "1500"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Capturing serial for 1500 ms…\n");
  EXPECT_TRUE(run.out.starts_with(kRule + "\n  Crash class : null_pointer\n")) << run.out;
  json sent = json::parse(cloud.platform.requests("/repair")[0].body);
  EXPECT_EQ(sent["serial_output"], "boot\r\n" + kCrash + "\r\n");
  // With no --build-id the key is left out rather than sent as null.
  EXPECT_FALSE(sent.contains("build_id"));
}

TEST_F(RepairCommand, NothingToDiagnoseContactsNoOne) {
  const std::string missing_port = (cloud.bench.root() / "ttyUSB9").string();
  // Each of these ends before any request: text the command finds nothing to diagnose in,
  // whitespace only, and a port that does not exist. ends_with allows a line printed before the
  // error.
  std::vector<std::vector<std::string>> cases = {
      {"repair", "--serial", "ERROR: x"},
      {"repair", "--serial", " \n\t"},
      {"repair", "--port", missing_port, "--capture-ms", "100"},
  };
  for (const auto& args : cases) {
    ProcessResult run = cloud.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with(
        "error: no serial output captured — connect a device or use --serial to pass output directly\n"))
        << run.err;
  }
  EXPECT_EQ(cloud.platform.count("/repair"), 0);
}

TEST_F(RepairCommand, AFloodingBoardIsRefusedAtTheCaptureLimit) {
  PtyPair board;
  // The flood is 48 << 20 = 50331648 bytes, three times the 16777216-byte capture limit, so the
  // limit trips long before the 60000 ms window closes.
  ProcessResult run = run_during_flood(board, size_t{48} << 20, [&] {
    return cloud.run({"repair", "--port", board.port(), "--capture-ms", "60000"});
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.ends_with("error: capture stopped: the board sent more than 16777216 bytes (the most one capture "
                                "holds) within the 60000 ms window\n"))
      << run.err;
  EXPECT_EQ(cloud.platform.count("/repair"), 0);
}

TEST_F(RepairCommand, RefusedTokenIsRenewedOnce) {
  // The stored access token is refused, so the first /repair answers 401 and triggers one refresh
  // and a retry.
  cloud.platform.expire_access_tokens();
  ProcessResult run = repair();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Session expired, refreshing…\n");
  EXPECT_EQ(run.out, kReport);
  EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 1);
  std::string access = cloud.diagnosis()["access_token"];
  EXPECT_TRUE(cloud.platform.access_token_live(access));
  // Renewal spends the stored refresh token, so the old one must no longer be live.
  EXPECT_FALSE(cloud.platform.refresh_token_live(cloud.tokens.refresh_token)) << "the old refresh token was spent";

  // A second refusal after the renewal is final and keeps the new pair.
  cloud.platform.answer_next("/repair", 401, R"({"error":"expired"})");
  // With two 401s queued, the first triggers the renewal and the second, on the retry, ends the
  // run with status 1. The refresh count goes from 1 to 2: one renewal per run, never a loop.
  cloud.platform.answer_next("/repair", 401, R"({"error":"expired"})");
  ProcessResult twice = repair();
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "Session expired, refreshing…\nerror: unauthorized (HTTP 401)\n");
  EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 2);
  EXPECT_FALSE(signed_out());
}

TEST_F(RepairCommand, ExpiredSessionsSignOut) {
  // With no refresh token there is nothing to renew with: there is no "refreshing" line, and the
  // command signs out.
  cloud.sign_in({{"refresh_token", nullptr}});
  cloud.platform.expire_access_tokens();
  ProcessResult no_refresh = repair();
  EXPECT_EQ(no_refresh.status, 1);
  EXPECT_EQ(no_refresh.err, "error: session expired — run `zav auth login`\n");
  EXPECT_TRUE(signed_out());

  cloud.sign_in();
  cloud.platform.expire_access_tokens();
  // A refused refresh also signs out; its message adds " to re-authenticate".
  cloud.platform.answer_next("/api/auth/refresh", 401, R"({"error":"invalid refresh token"})");
  ProcessResult refused = repair();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Session expired, refreshing…\nerror: session expired — run `zav auth login` to re-authenticate\n");
  EXPECT_TRUE(signed_out());
}

// Only an HTTP 401 renews the token: a server error that quotes "file.c:1401"
// is reported as it is, and the user stays signed in.
TEST_F(RepairCommand, OtherFailuresKeepTheSignIn) {
  const std::string down = "http://127.0.0.1:" + std::to_string(free_loopback_port());
  struct Case {
    int status;
    std::string body;
    std::vector<std::string> more;
    std::string err;
  } cases[] = {
      {500, "assert failed at file.c:1401", {}, "error: server returned HTTP 500 Internal Server Error: assert failed at file.c:1401\n"},
      {400, "serial_output over 401 KiB", {}, "error: server returned HTTP 400 Bad Request: serial_output over 401 KiB\n"},
      {404, "", {"--server", cloud.platform.base_url() + "/"}, "error: server returned HTTP 404 Not Found: {\"error\":\"not found\"}\n"},
      {200, "{\"diagnosis\":", {}, "error: failed to parse repair response\n"},
      {0, "", {"--server", down}, "error: failed to reach diagnosis server\n"},
  };
  for (const auto& c : cases) {
    if (c.status && c.more.empty()) cloud.platform.answer_next("/repair", c.status, c.body);
    ProcessResult run = repair(c.more);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // The bodies quote "1401" and "401 KiB", yet no row may be taken for a 401.
  EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 0);
  EXPECT_EQ(cloud.platform.count("//repair"), 1) << "--server is used as given";
  EXPECT_EQ(cloud.diagnosis()["access_token"], cloud.tokens.access_token);
}

// A refresh lock that cannot be taken says nothing about the session: with a
// folder, a FIFO or a link to nowhere at its name, or another process holding
// it past the whole wait, the repair names the lock and why, asks nothing of
// the platform's sign-in service and keeps the sign-in.
TEST_F(RepairCommand, ARefreshLockThatCannotBeTakenKeepsTheSignIn) {
  const std::filesystem::path lock = cloud.bench.state() / "refresh.lock";
  std::unique_ptr<BackgroundProcess> holder;
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string err;
  };
  std::vector<Case> cases;
  for (const auto& kind : unlockable_files())
    cases.push_back({kind.what, [&, plant = kind.plant] { plant(lock); },
                     "error: could not lock " + lock.string() + ": " + kind.reason + "\n"});
  cases.push_back({"held by another process",
                   [&] {
                     // flock holds the lock while sleep runs; "held" in the log shows the lock is
                     // already taken.
                     holder = std::make_unique<BackgroundProcess>(
                         std::vector<std::string>{"/usr/bin/flock", lock.string(), "/bin/sh", "-c",
                                                  "echo held; exec sleep 600"},
                         cloud.bench.root() / "holder.log");
                     ASSERT_TRUE(holder->wait_for_log("held", std::chrono::seconds(60))) << holder->log_text();
                   },
                   "error: gave up waiting for another zav process to renew the session: " + lock.string() +
                       " still locked after 60 s\n"});
  // Tokens are expired once for all cases; since no case refreshes, every run starts with a
  // refused access token.
  cloud.platform.expire_access_tokens();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const int repairs = cloud.platform.count("/repair");
    ProcessResult run = repair();
    if (holder) holder->stop();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    // Exactly one more /repair, the refused one, and no retry after the failed lock.
    EXPECT_EQ(cloud.platform.count("/repair"), repairs + 1);
    EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 0);
    EXPECT_EQ(cloud.diagnosis()["access_token"], cloud.tokens.access_token);
    EXPECT_EQ(cloud.diagnosis()["refresh_token"], cloud.tokens.refresh_token);
    // Clears the name so the next case can plant its own kind.
    std::filesystem::remove(lock);
  }
}

TEST_F(RepairCommand, SignsInThroughTheBrowserWhenNoTokenIsStored) {
  // With both tokens null, the repair must start a browser sign-in before it sends anything.
  cloud.sign_in({{"access_token", nullptr}, {"refresh_token", nullptr}});
  // Places a scripted xdg-open in the bench's bin folder; it answers the login the command opens.
  write_script(cloud.bench.bin() / "xdg-open", StandinPlatform::browser_script("ada@example.com", "s3cret horse"));
  ProcessResult run = repair();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.starts_with("Authentication required. Starting login…\n")) << run.err;
  EXPECT_TRUE(run.out.ends_with("Authenticated successfully.\n" + kReport)) << run.out;
  std::string access = cloud.diagnosis()["access_token"];
  EXPECT_TRUE(cloud.platform.access_token_live(access));
  // The repair request must carry the freshly issued token, not an older one.
  EXPECT_EQ(cloud.platform.requests("/repair")[0].headers.find("Authorization")->second, "Bearer " + access);
}

}  // namespace
}  // namespace zav::test
