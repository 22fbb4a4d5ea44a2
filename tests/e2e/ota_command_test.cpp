// `zav ota deploy`, `ota status`, `ota list` and `ota devices` as a user runs
// them, against the stand-in platform on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "support/background_process.h"
#include "support/cloud_bench.h"
#include "support/read_only_folder.h"
#include "support/unlockable_files.h"
#include "support/unprivileged_user.h"

namespace zav::test {
namespace {

using nlohmann::json;

// Generous: a command that cannot take a lock ends in well under a second.
constexpr std::chrono::seconds kFinishLimit{90};

// Every test gets a fresh CloudBench with the lab devices added, a signed-in user, and a firmware
// image file written under the bench.
class OtaCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud.add_lab_devices();
    cloud.sign_in();
    // The explicit length of 12 keeps the embedded NUL byte. Constructing from the bare literal
    // would stop at it.
    image = cloud.write_image("fw.bin", std::string("\xe9\x01\x02\x00firmware", 12));
  }

  // Fixed deploy arguments for group lab and version 1.1.0. Extra flags are appended after them.
  ProcessResult deploy(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"ota", "deploy", image, "--version", "1.1.0", "--group", "lab"};
    args.insert(args.end(), more.begin(), more.end());
    return cloud.run(args);
  }

  CloudBench cloud;
  std::string image;
};

// Repeated --device-type values are joined with a comma and sent encoded as %2C. The empty
// --project is left out of the query, and --retries=-1 is passed through unchanged.
TEST_F(OtaCommand, DeployShipsTheImageAndPrintsTheSummary) {
  ProcessResult run = deploy({"--device-type", "esp32", "--device-type", "esp32s3", "--project", "", "--retries=-1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "OK: deployment dep-1-7c1e9a40 started (v1.1.0)\n"
            "  delivered=1 failed=0 skipped=2\n"
            "  track it with `zav ota status dep-1-7c1e9a40`\n");
  EXPECT_EQ(run.err, "");
  auto uploads = cloud.ota.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].image, std::string("\xe9\x01\x02\x00firmware", 12));
  // Parameter order in the query is version, group, then the optional ones. The second deploy
  // shows name coming before max_in_flight.
  EXPECT_EQ(uploads[0].target, "/api/ota/deploy?version=1.1.0&group=lab&device_types=esp32%2Cesp32s3&retries=-1");

  // The second deployment gets the next id, and a --max-in-flight of 0 adds the paused note before
  // the tracking hint.
  run = deploy({"--max-in-flight", "0", "--name", "nightly"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "OK: deployment dep-2-7c1e9a40 started (v1.1.0)\n"
            "  delivered=1 failed=0 skipped=2\n"
            "  note: max_in_flight is 0: rollout paused\n"
            "  track it with `zav ota status dep-2-7c1e9a40`\n");
  EXPECT_EQ(cloud.ota.uploads()[1].target, "/api/ota/deploy?version=1.1.0&group=lab&name=nightly&max_in_flight=0");
}

// The summary reads the answer field by field and keeps only exact types. A float 2.0, a string
// "1" and the maximum 64-bit value all print as 0, while -3 is kept. A null version prints None. A
// start_error object prints compactly with sorted keys, and a null one prints no note. A missing
// deployment_id gives None in the headline and an empty id in the hint. A missing version falls
// back to the requested 1.1.0.
TEST_F(OtaCommand, DeploySummaryReadsWhatThePlatformAnswered) {
  struct Case {
    std::string answer;
    std::string out;
  } cases[] = {
      {R"({"deployment_id":7,"version":null,"delivered":2.0,"failed":"1","skipped":-3,"start_error":{"b":1,"a":2}})",
       "OK: deployment 7 started (vNone)\n  delivered=0 failed=0 skipped=-3\n  note: {\"a\":2,\"b\":1}\n"
       "  track it with `zav ota status `\n"},
      {R"({"start_error":null,"delivered":18446744073709551615})",
       "OK: deployment None started (v1.1.0)\n  delivered=0 failed=0 skipped=0\n  track it with `zav ota status `\n"},
  };
  for (const auto& c : cases) {
    // The canned answer replaces only the next request to that path.
    cloud.platform.answer_next("/api/ota/deploy", 200, c.answer);
    ProcessResult run = deploy();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

// Every refusal comes before any upload. The version is checked before the file, which is why the
// missing file with the bad version gets the semver error. Reading errors carry the OS text and
// number, and an empty file is refused by name.
TEST_F(OtaCommand, DeployRefusalsSendNothing) {
  std::string empty = cloud.write_image("empty.bin", "");
  std::string missing = (cloud.bench.root() / "missing.bin").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"ota", "deploy", missing, "--version", "v1.2.0", "--group", "lab"},
       "error: version must be 3-part semver (got 'v1.2.0')\n"},
      {{"ota", "deploy", missing, "--version", "1.2.0", "--group", "lab"},
       "error: could not read " + missing + ": No such file or directory (os error 2)\n"},
      {{"ota", "deploy", cloud.bench.root().string(), "--version", "1.2.0", "--group", "lab"},
       "error: could not read " + cloud.bench.root().string() + ": Is a directory (os error 21)\n"},
      {{"ota", "deploy", empty, "--version", "1.2.0", "--group", "lab"}, "error: " + empty + " is empty\n"},
  };
  for (const auto& c : cases) {
    ProcessResult run = cloud.run(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(cloud.platform.count("/api/ota/deploy"), 0);
}

// Without an id, status reports the latest deployment. Between the two calls the reported progress
// of its single job moves from 25 to 50.
TEST_F(OtaCommand, StatusFollowsTheRolloutAsItProgresses) {
  ASSERT_EQ(deploy().status, 0);
  ProcessResult first = cloud.run({"ota", "status"});
  ASSERT_EQ(first.status, 0) << first.err;
  json status = json::parse(first.out);
  // Comparing with dump(2) pins the output format: two-space indentation, keys sorted, one
  // trailing newline.
  EXPECT_EQ(first.out, status.dump(2) + "\n") << "indented by two, keys sorted";
  EXPECT_EQ(status["deployment"]["id"], "dep-1-7c1e9a40");
  ASSERT_EQ(status["jobs"].size(), 1u);
  EXPECT_EQ(status["jobs"][0]["device_id"], "dev-1");
  EXPECT_EQ(status["jobs"][0]["status"], "downloading");
  EXPECT_EQ(status["jobs"][0]["progress"], 25);

  ProcessResult later = cloud.run({"ota", "status", "dep-1-7c1e9a40"});
  ASSERT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(json::parse(later.out)["jobs"][0]["progress"], 50);
  EXPECT_EQ(cloud.platform.requests("/api/ota/status")[1].target, "/api/ota/status?deployment_id=dep-1-7c1e9a40");

  // An empty id is treated as no id: the request carries no deployment_id query.
  ASSERT_EQ(cloud.run({"ota", "status", ""}).status, 0);
  EXPECT_EQ(cloud.platform.requests("/api/ota/status")[2].target, "/api/ota/status");

  ProcessResult unknown = cloud.run({"ota", "status", "dep-404"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "error: platform returned 404: deployment dep-404 not found\n");
}

// list and devices print the platform's answer whole, in the same indented, key-sorted form.
TEST_F(OtaCommand, ListAndDevicesPrintTheAnswersWhole) {
  ASSERT_EQ(deploy().status, 0);
  ProcessResult list = cloud.run({"ota", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  json deployments = json::parse(list.out);
  EXPECT_EQ(list.out, deployments.dump(2) + "\n");
  EXPECT_EQ(deployments["versions"], json::array({"1.1.0"}));

  ProcessResult devices = cloud.run({"ota", "devices"});
  ASSERT_EQ(devices.status, 0) << devices.err;
  json listed = json::parse(devices.out);
  EXPECT_EQ(devices.out, listed.dump(2) + "\n");
  ASSERT_EQ(listed["data"].size(), 3u);
  EXPECT_EQ(listed["data"][1]["current_firmware_version"], "1.2.0");
  EXPECT_TRUE(listed["data"][2]["last_seen"].is_string());
}

// The 10,000 added devices come after the 3 lab devices, giving 10,003 entries. The last, at index
// 10,002, is node-09999, counted from zero.
TEST_F(OtaCommand, TenThousandDevices) {
  cloud.ota.add_devices(10000);
  ProcessResult devices = cloud.run({"ota", "devices"});
  ASSERT_EQ(devices.status, 0) << devices.err;
  json listed = json::parse(devices.out);
  ASSERT_EQ(listed["data"].size(), 10003u);
  EXPECT_EQ(listed["data"][10002]["name"], "node-09999");
}

// An answer nested past the limit is refused whatever its depth (a million
// levels once overflowed the printer's stack); one at the limit prints, and
// its indented print stays within a small multiple of what was read.
TEST_F(OtaCommand, NestedAnswersAreReadWithinTheLimit) {
  const std::pair<const char*, const char*> commands[] = {
      {"devices", "/api/ota/devices"}, {"list", "/api/ota/deployments"}, {"status", "/api/ota/status"}};
  // 65 levels is one past the limit and a million far past it; both must end with the same
  // non-JSON error. The 60 s timeout guards the deep case.
  for (size_t levels : {size_t{65}, size_t{1'000'000}}) {
    for (const auto& [command, path] : commands) {
      SCOPED_TRACE(std::string(command) + ", " + std::to_string(levels) + " levels");
      cloud.platform.answer_next(path, 200, std::string(levels, '[') + std::string(levels, ']'));
      // Without the limit a million levels ran for over a minute, then overflowed the stack.
      ProcessResult run = cloud.bench.run({"ota", command}, "", std::chrono::seconds(60));
      ASSERT_FALSE(run.timed_out);
      ASSERT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "error: platform returned a non-JSON response\n");
    }
  }

  // The widest print that the limit lets through: every element on a line of
  // its own at the deepest level.
  std::string elements = "0";
  // 20,001 zeros in the deepest array, each printed on a line of its own.
  for (int i = 0; i < 20000; ++i) elements += ",0";
  // The outer object plus 63 arrays give 64 levels, exactly the limit that 65 exceeds.
  const std::string at_limit = R"({"data":)" + std::string(63, '[') + elements + std::string(63, ']') + "}";
  for (const auto& [command, path] : commands) {
    SCOPED_TRACE(command);
    cloud.platform.answer_next(path, 200, at_limit);
    ProcessResult run = cloud.bench.run({"ota", command}, "", std::chrono::seconds(60));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out), json::parse(at_limit));
    // Indentation can multiply the size, but it must stay within 70 times the answer's length.
    EXPECT_LE(run.out.size(), 70 * at_limit.size());
  }
}

// Every ota command meets the platform's failures with the same texts.
TEST_F(OtaCommand, PlatformFailures) {
  // A loopback port that no server listens on, used for the unreachable server after the table.
  const std::string down = "http://127.0.0.1:" + std::to_string(free_loopback_port());
  struct Case {
    const char* name;
    json config;
    int status;  // a canned answer for each request, 0 for none
    std::string body;
    std::string err;
    uint64_t endless = 0;  // bytes of filler in place of `body`
  } cases[] = {
      {"not signed in", {{"access_token", nullptr}}, 0, "", "error: not authenticated — run `zav auth login`\n"},
      {"no server", {{"server_url", "//"}}, 0, "", "error: no server configured — run `zav auth login`\n"},
      {"server error", json::object(), 500, R"({"error":"db down","detail":"x"})",
       "error: platform returned 500: db down\n"},
      {"html page", json::object(), 502, "<html>bad gateway</html>",
       "error: platform returned 502: <html>bad gateway</html>\n"},
      {"malformed", json::object(), 200, "{\"data\": [", "error: platform returned a non-JSON response\n"},
      {"endless answer", json::object(), 200, "",
       "error: could not reach " + cloud.platform.base_url() + ": answer larger than the 16 MiB limit\n", 1ull << 30},
  };
  // Every case: no token, an unusable server URL, a 500 with a JSON error field, a raw HTML 502,
  // truncated JSON, and a 1 GiB answer past the 16 MiB cap. Each must give the same text from
  // devices, list and status.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<const char*, const char*> commands[] = {
        {"devices", "/api/ota/devices"}, {"list", "/api/ota/deployments"}, {"status", "/api/ota/status"}};
    for (const auto& [command, path] : commands) {
      // Signing in again before each command resets the config with the case's overrides, so an
      // earlier command's changes cannot carry over.
      cloud.sign_in(c.config);
      if (c.endless) cloud.platform.answer_next_generated(path, c.status, c.endless);
      else if (c.status) cloud.platform.answer_next(path, c.status, c.body);
      ProcessResult run = cloud.run({"ota", command});
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_EQ(run.out, "") << command;
      EXPECT_EQ(run.err, c.err) << command;
    }
  }

  // Trailing slash on the URL, but the error names it without one.
  cloud.sign_in({{"server_url", down + "/"}});
  ProcessResult unreachable = cloud.run({"ota", "devices"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_TRUE(unreachable.err.starts_with("error: could not reach " + down + ": ")) << unreachable.err;
  // A transport failure must not clear the stored access token.
  EXPECT_EQ(cloud.diagnosis()["access_token"], cloud.tokens.access_token) << "a transport failure keeps the sign-in";
}

// An expired access token is renewed once through /api/auth/refresh, and the new, live token is
// stored. When the refresh itself gets a 401, the command reports an expired session and clears
// the access token, so the next command finds the user not signed in.
TEST_F(OtaCommand, ExpiredTokenIsRenewedOnceThenTheSessionEnds) {
  cloud.platform.expire_access_tokens();
  ProcessResult renewed = cloud.run({"ota", "devices"});
  ASSERT_EQ(renewed.status, 0) << renewed.err;
  EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 1);
  std::string access = cloud.diagnosis()["access_token"];
  EXPECT_NE(access, cloud.tokens.access_token);
  EXPECT_TRUE(cloud.platform.access_token_live(access));

  cloud.platform.expire_access_tokens();
  cloud.platform.answer_next("/api/auth/refresh", 401, R"({"error":"invalid refresh token"})");
  ProcessResult expired = cloud.run({"ota", "list"});
  EXPECT_EQ(expired.status, 1);
  EXPECT_EQ(expired.err, "error: session expired — run `zav auth login`\n");
  // Passes if the stored access_token is either absent or null.
  EXPECT_FALSE(cloud.diagnosis().contains("access_token") && !cloud.diagnosis()["access_token"].is_null());

  ProcessResult after = cloud.run({"ota", "list"});
  EXPECT_EQ(after.err, "error: not authenticated — run `zav auth login`\n");
}

// Refresh tokens are single-use: commands that meet one expired token at the
// same moment take turns, and those that waited use the pair the first stored.
TEST_F(OtaCommand, CommandsRunningAtOnceShareOneRefresh) {
  // The 500 ms delay on the refresh keeps the four commands overlapping while the first one
  // renews.
  cloud.platform.expire_access_tokens();
  cloud.platform.delay("/api/auth/refresh", std::chrono::milliseconds(500));
  // As users run them: each command also saves its nudge count afterwards.
  cloud.bench.env.erase("ZAV_NO_NUDGE");
  std::vector<ProcessResult> runs(4);
  std::vector<std::thread> commands;
  // Each thread writes only its own element of runs, so the shared vector needs no lock.
  for (auto& run : runs) commands.emplace_back([&] { run = cloud.run({"ota", "list"}); });
  for (auto& command : commands) command.join();
  for (const auto& run : runs) EXPECT_EQ(run.status, 0) << run.err;
  // Exactly one refresh for the four commands, and the pair left stored is the live one.
  EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 1);
  EXPECT_TRUE(cloud.platform.access_token_live(cloud.diagnosis()["access_token"])) << cloud.diagnosis().dump();
  EXPECT_TRUE(cloud.platform.refresh_token_live(cloud.diagnosis()["refresh_token"]));
}

// Another process holds the refresh past the wait: the command says it gave
// up and the user stays signed in.
TEST_F(OtaCommand, GivingUpOnAnotherProcesssRefreshKeepsTheSignIn) {
  // The refresh lock lives beside config.json.
  const std::filesystem::path lock = cloud.bench.config_file().parent_path() / "refresh.lock";
  // flock holds the lock for the shell, and exec keeps the same process so the lock stays held
  // through the sleep. "held" in the log tells the test that the lock is taken.
  BackgroundProcess holder({"/usr/bin/flock", lock.string(), "/bin/sh", "-c", "echo held; exec sleep 600"},
                           cloud.bench.root() / "holder.log");
  ASSERT_TRUE(holder.wait_for_log("held", std::chrono::seconds(60))) << holder.log_text();
  cloud.platform.expire_access_tokens();
  ProcessResult run = cloud.run({"ota", "list"});
  holder.stop();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The message names the lock and the 60 s wait. No refresh is sent, and both stored tokens are
  // kept.
  EXPECT_EQ(run.err, "error: gave up waiting for another zav process to renew the session: " + lock.string() +
                         " still locked after 60 s\n");
  EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 0);
  EXPECT_EQ(cloud.diagnosis()["access_token"], cloud.tokens.access_token);
  EXPECT_EQ(cloud.diagnosis()["refresh_token"], cloud.tokens.refresh_token);
}

// A lock file that nobody can take says nothing about the session either:
// the command names the lock and why, and the user stays signed in.
TEST_F(OtaCommand, ARefreshLockThatCannotBeTakenKeepsTheSignIn) {
  const std::filesystem::path lock = cloud.bench.config_file().parent_path() / "refresh.lock";
  cloud.platform.expire_access_tokens();
  // Each kind from unlockable_files is planted at the lock path in turn. The command must name the
  // lock and the kind's reason, send no refresh, keep both tokens, and end within kFinishLimit.
  // The lock is removed before the next kind.
  for (const auto& kind : unlockable_files()) {
    SCOPED_TRACE(kind.what);
    kind.plant(lock);
    ProcessResult run = cloud.bench.run({"ota", "list"}, "", kFinishLimit);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: could not lock " + lock.string() + ": " + kind.reason + "\n");
    EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 0);
    EXPECT_EQ(cloud.diagnosis()["access_token"], cloud.tokens.access_token);
    EXPECT_EQ(cloud.diagnosis()["refresh_token"], cloud.tokens.refresh_token);
    std::filesystem::remove(lock);
  }
}

// A lock file the user may not open, in a state folder the user may write, is
// a lock that cannot be taken, not a read-only folder: renewing without it
// would let another process spend the same refresh token. `zav` runs as an
// ordinary user, since no file mode refuses root.
TEST_F(OtaCommand, ARefreshLockTheUserMayNotOpenKeepsTheSignIn) {
  // The test is skipped, with the reason given, when no unprivileged user is available.
  if (auto why = unprivileged_user_unavailable()) GTEST_SKIP() << *why;
  const std::filesystem::path lock = cloud.bench.state() / "refresh.lock";
  struct Case {
    const char* what;
    ChildUser owner;
    std::filesystem::perms mode;
  } cases[] = {
      {"the user's own lock file, mode 000", kUnprivilegedUser, std::filesystem::perms::none},
      {"root's lock file, mode 600", ChildUser{0, 0}, std::filesystem::perms(0600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud.sign_in();
    cloud.platform.expire_access_tokens();
    // Ownership of the bench goes to the unprivileged user before the lock is written. The lock is
    // then chowned (uid 0 for root's case) and chmodded, so only the lock is out of reach.
    hand_to_unprivileged_user(cloud.bench);
    write_file(lock, "");
    // lchown changes the lock file itself without following a link.
    ASSERT_EQ(::lchown(lock.c_str(), c.owner.uid, c.owner.gid), 0);
    std::filesystem::permissions(lock, c.mode);
    const std::string stored = read_file(cloud.bench.config_file());
    ProcessResult run = run_as_unprivileged_user(cloud.bench, {"ota", "list"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: could not lock " + lock.string() + ": Permission denied (os error 13)\n");
    EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), 0);
    // The config bytes and the lock's mode must both be unchanged: the command neither stores a
    // new pair nor alters the lock.
    EXPECT_EQ(read_file(cloud.bench.config_file()), stored);
    EXPECT_EQ(std::filesystem::status(lock).permissions(), c.mode);
    std::filesystem::remove(lock);
  }
}

// A read-only state folder can hold neither the refresh lock nor the new
// pair: the token is renewed without the lock, the failed save is ignored and
// the answer printed. Whatever else stands at the lock's name keeps its
// refusal, read-only folder or not.
TEST_F(OtaCommand, AReadOnlyStateFolderRenewsWithoutTheLock) {
  // The test is skipped, with the reason given, when read-only folders cannot be set up here.
  if (auto why = read_only_folders_unavailable()) GTEST_SKIP() << *why;
  const std::filesystem::path state = cloud.bench.state();
  const std::filesystem::path lock = state / "refresh.lock";
  struct Case {
    const char* what;
    ReadOnlyFolder kind;
    std::function<void()> plant;
    std::string err;  // empty: renewed
  } cases[] = {
      {"a read-only file system", ReadOnlyFolder::mounted_read_only, [] {}, ""},
      {"a read-only file system with the lock file of an earlier run", ReadOnlyFolder::mounted_read_only,
       [&] { write_file(lock, ""); }, ""},
      {"a folder the user may not write", ReadOnlyFolder::not_writable, [] {}, ""},
      {"a FIFO at the lock's name in a read-only file system", ReadOnlyFolder::mounted_read_only,
       [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "error: could not lock " + lock.string() + ": not a regular file (a FIFO)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud.sign_in();
    cloud.platform.expire_access_tokens();
    c.plant();
    // symlink_status records whether anything already stands at the lock's name, a FIFO included,
    // without following it.
    const bool planted = std::filesystem::exists(std::filesystem::symlink_status(lock));
    const std::string stored = read_file(cloud.bench.config_file());
    const int refreshes = cloud.platform.count("/api/auth/refresh");
    ProcessResult run = run_with_read_only_folder(cloud.bench, c.kind, state, {"ota", "list"});
    if (c.err.empty()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      // Renewed cases print the list answer, whose versions are empty because nothing was
      // deployed. json::accept runs first so a bad output fails the check instead of throwing.
      EXPECT_TRUE(json::accept(run.out) && json::parse(run.out)["versions"] == json::array()) << run.out;
      EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), refreshes + 1);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(cloud.platform.count("/api/auth/refresh"), refreshes);
    }
    // In every case the config stays byte for byte, and the lock entry is neither created nor
    // removed.
    EXPECT_EQ(read_file(cloud.bench.config_file()), stored) << "nothing can be stored there";
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(lock)), planted);
    std::filesystem::remove(lock);
  }
}

TEST_F(OtaCommand, OfflineModeRefusesEveryOtaCommand) {
  const std::string text =
      "error: zav is in offline mode — OTA ships through the platform. Run `zav auth login` (or unset ZAV_OFFLINE) "
      "first.\n";
  for (bool by_config : {true, false}) {
    // The first pass turns offline mode on through sign_in's second argument, the second through
    // ZAV_OFFLINE=yes. All four ota commands must be refused with the same text.
    cloud.sign_in(json::object(), by_config);
    if (!by_config) cloud.bench.env["ZAV_OFFLINE"] = "yes";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ota", "deploy", image, "--version", "1.1.0", "--group", "lab"},
          std::vector<std::string>{"ota", "status"}, std::vector<std::string>{"ota", "list"},
          std::vector<std::string>{"ota", "devices"}}) {
      ProcessResult run = cloud.run(args);
      EXPECT_EQ(run.status, 1) << args[1];
      EXPECT_EQ(run.err, text) << args[1];
    }
  }
  // No ota endpoint received any request in either pass.
  EXPECT_EQ(cloud.platform.requests("/api/ota/deploy").size() + cloud.platform.requests("/api/ota/status").size() +
                cloud.platform.requests("/api/ota/deployments").size() +
                cloud.platform.requests("/api/ota/devices").size(),
            0u);
}

}  // namespace
}  // namespace zav::test
