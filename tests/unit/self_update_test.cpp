/*
 * Tests the self-update path: reading the asset's hash from a SHA256SUMS listing, the rules for
 * release addresses and the base URL, reading the latest version from a redirect, trial runs of a
 * staged binary, and swapping it into place with a rollback. SelfUpdateTest then drives
 * self_update end to end against a loopback release server. It points ZAV_CONFIG_DIR,
 * ZAV_UPDATE_BASE_URL and LOCALAPPDATA into a temporary folder, installs kOld as a standalone
 * target and publishes kNew as 0.2.41, so each test starts one release behind. expect_failure
 * checks that a failed run leaves kOld installed, leaves no partial or .new file, and records the
 * failing stage and version in the update state.
 */
#include "tools/upkeep/self_update.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/update_words.h"
#include "support/release_server.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"
#include "tools/upkeep/release_source.h"
#include "tools/upkeep/update_lock.h"

namespace zav::tools {
namespace {
namespace fs = std::filesystem;
using test::version_script;

// The two scripts report different versions and differ in text, so reading the target shows which
// copy is installed.
const std::string kOld = version_script("zav 0.2.40");
const std::string kNew = version_script("zav 0.2.41");

TEST(ReleaseSource, FindsTheAssetLine) {
  struct Case {
    const char* list;
    std::optional<std::string> hash;
  } cases[] = {
      {"ABCDEF  *zav-linux-x64\r\n", "abcdef"},
      {"aa zav-linux-x64.sig\nbb zav-linux-x64\n", "bb"},
      {"aa zav-linux-x64\nbb zav-linux-x64\n", "aa"},
      {"aa\n\n  \ncc zav-windows-x64.exe\n", std::nullopt},
      {"dd\t**zav-linux-x64 extra words", "dd"},
      {"", std::nullopt},
  };
  // Per the cases: the hash comes back in lower case, '*' markers before the name are skipped,
  // only the exact name matches (".sig" does not), the first match wins, extra words are ignored,
  // and blank or unrelated lines give nullopt.
  for (const auto& c : cases) EXPECT_EQ(find_sha256sums_entry(c.list), c.hash) << c.list;
}

TEST(ReleaseSource, OnlyHttpsOrLoopbackAddresses) {
  EXPECT_TRUE(release_address_allowed("https://releases.example.com/zav"));
  EXPECT_TRUE(release_address_allowed("HTTPS://x"));
  EXPECT_TRUE(release_address_allowed("http://127.0.0.1:8080/x"));
  EXPECT_TRUE(release_address_allowed("http://localhost/x"));
  EXPECT_TRUE(release_address_allowed("http://[::1]:9/x"));
  EXPECT_FALSE(release_address_allowed("http://releases.example.com/zav"));
  EXPECT_FALSE(release_address_allowed("http://127.0.0.1.evil.example/x"));
  EXPECT_FALSE(release_address_allowed("http://127.0.0.1@evil.example/x"));
  EXPECT_FALSE(release_address_allowed("ftp://127.0.0.1/x"));
  EXPECT_FALSE(release_address_allowed("127.0.0.1/x"));
}

TEST(ReleaseSource, BaseUrlFromTheEnvironment) {
  test::ScopedEnv env;
  env.unset("ZAV_UPDATE_BASE_URL");
  // Both an unset and an all-blank variable fall back to the built-in address.
  EXPECT_EQ(release_base_url(), "https://releases.example.com/zav");
  env.set("ZAV_UPDATE_BASE_URL", "  http://127.0.0.1:5/r// ");
  EXPECT_EQ(release_base_url(), "http://127.0.0.1:5/r");
  env.set("ZAV_UPDATE_BASE_URL", "   ");
  EXPECT_EQ(release_base_url(), "https://releases.example.com/zav");
}

TEST(ReleaseSource, LatestVersionFromTheRedirect) {
  test::LoopbackHttpServer server;
  test::ScopedEnv env;
  env.set("ZAV_UPDATE_BASE_URL", server.base_url());
  // The version is read from the tag in Location: "v0.2.41/" gives "0.2.41", with the "v" and the
  // trailing slash dropped.
  server.redirect("/latest", "https://example.com/releases/tag/v0.2.41/");
  auto latest = fetch_latest_version();
  ASSERT_TRUE(latest.ok()) << latest.error().detail;
  EXPECT_EQ(*latest, "0.2.41");
  EXPECT_EQ(server.hits("/releases/tag/v0.2.41/"), 0);  // the redirect is read, not followed

  struct Case {
    const char* location;  // nullptr: no redirect, a plain answer
    std::string detail_end;
  } cases[] = {
      {nullptr, "(status 200 OK, Location \"\")"},
      {"/releases/latest", "(status 302 Found, Location \"/releases/latest\")"},
      {"/releases/tag/v0.2", "(status 302 Found, Location \"/releases/tag/v0.2\")"},
  };
  for (const auto& c : cases) {
    if (c.location)
      server.redirect("/latest", c.location);
    else
      server.serve("/latest", "no redirect here");
    auto failed = fetch_latest_version();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().stage, "check");
    EXPECT_EQ(failed.error().detail,
              "unexpected response from " + server.url("/latest") + " " + c.detail_end);
  }

  // A plain-http address that is not loopback is refused under the "check" stage, with "https
  // only" in the detail.
  env.set("ZAV_UPDATE_BASE_URL", "http://releases.example.com/zav");
  auto plain = fetch_latest_version();
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().stage, "check");
  EXPECT_NE(plain.error().detail.find("https only"), std::string::npos);
}

TEST(ReleaseSource, UnreachableServerIsACheckFailure) {
  int port;
  {
    // The server is destroyed at the end of this block, so its port is closed by the time the
    // fetch runs.
    test::LoopbackHttpServer gone;
    port = gone.port();
  }
  test::ScopedEnv env;
  env.set("ZAV_UPDATE_BASE_URL", "http://127.0.0.1:" + std::to_string(port));
  auto latest = fetch_latest_version();
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().stage, "check");
  EXPECT_TRUE(latest.error().detail.starts_with("could not reach http://127.0.0.1:")) << latest.error().detail;
}

// Each case writes a candidate and trial-runs it against version 0.2.41 with a 1.5 s limit. An
// empty detail means the run must pass; otherwise the detail is a prefix, because the failure text
// can go on.
TEST(SelfUpdate, TrialRunOutcomes) {
  test::TempDir dir;
  struct Case {
    std::string script;
    std::string detail;  // empty: passes
  } cases[] = {
      {kNew, ""},
      {version_script("zav 0.2.40"), "staged binary reported \"zav 0.2.40\" (exit 0), expected 0.2.41"},
      {version_script("zav 0.2.41", 1), "staged binary reported \"zav 0.2.41\" (exit 1), expected 0.2.41"},
      {"#!/bin/sh\nexec sleep 600\n", "staged binary timed out on --version"},
      {"\x7f" "ELF not really", "staged binary would not run: "},
  };
  for (const auto& c : cases) {
    fs::path exe = dir.path() / "candidate";
    // Each case starts from a freshly written candidate file.
    fs::remove(exe);
    test::write_script(exe, c.script);
    auto outcome = trial_run(exe, "0.2.41", std::chrono::milliseconds(1500));
    if (c.detail.empty()) {
      EXPECT_TRUE(outcome.ok()) << outcome.error().detail;
      continue;
    }
    ASSERT_FALSE(outcome.ok()) << c.script;
    EXPECT_EQ(outcome.error().stage, "verify");
    EXPECT_TRUE(outcome.error().detail.starts_with(c.detail)) << outcome.error().detail;
  }
}

// A copy that fails its first run in place is a failed swap: the install goes
// back to what it was, the earlier program or no program at all.
TEST(SelfUpdate, ACopyThatFailsItsFirstRunInPlaceIsAFailedSwap) {
  test::TempDir dir;
  fs::path staged = dir.path() / "staged";
  // Not the earlier program's text: what stays installed shows which one it is.
  const std::string broken = version_script("zav 0.2.39");
  ASSERT_NE(broken, kOld);
  test::write_script(staged, broken);
  const std::string reported = "staged binary reported \"zav 0.2.39\" (exit 0), expected 0.2.41";
  struct Case {
    const char* what;
    bool had_target;
    std::string detail;
  } cases[] = {
      {"over an earlier program", true,
       "installed binary failed its first run, previous version restored: " + reported},
      {"where there was none", false, "installed binary failed its first run: " + reported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, so the two cases cannot see each other's target or leftovers.
    fs::path target = dir.path() / c.what / "zav";
    fs::create_directories(target.parent_path());
    if (c.had_target) test::write_script(target, kOld);
    // The staged copy reports 0.2.39 while 0.2.41 is expected, so its first run at the target
    // fails and the swap must undo itself.
    auto outcome = swap_into_place(staged, target, "0.2.41", std::chrono::milliseconds(5000));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().stage, "swap");
    EXPECT_EQ(outcome.error().detail, c.detail);
    // The target exists afterwards only if it existed before, and then it holds kOld again; no
    // .new or .old file is left.
    EXPECT_EQ(fs::exists(target), c.had_target);
    if (c.had_target) {
      EXPECT_EQ(test::read_file(target), kOld);
    }
    EXPECT_FALSE(fs::exists(target.string() + ".new"));
    EXPECT_FALSE(fs::exists(target.string() + ".old"));
  }
}

// A standalone install of a stand-in program and a release server beside it.
class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("ZAV_CONFIG_DIR", state().string());
    env.set("ZAV_UPDATE_BASE_URL", release.base_url());
    env.set("LOCALAPPDATA", (dir.path() / "local").string());
    // Left unset so the default check interval applies.
    env.unset("ZAV_UPDATE_EVERY_HOURS");
    fs::create_directories(target().parent_path());
    test::write_script(target(), kOld);
    // Marks the install as standalone at the target path, the channel that self_update replaces.
    write_install_channel(Marker{"standalone", target().string(), 1});
    release.publish("0.2.41", kNew);
  }
  fs::path state() const { return dir.path() / "state"; }
  fs::path target() const { return dir.path() / "install" / "zav"; }
  // Each progress event is turned into its display text and collected in lines, so tests can
  // compare what a user would see.
  Result<int, UpdateError> run(bool background = false, InstallChannel channel = InstallChannel::standalone) {
    SelfUpdateRun r;
    r.background = background;
    r.channel = channel;
    r.progress = [this](const UpdateProgress& progress) { lines.push_back(update_progress_line(progress)); };
    return self_update(r);
  }
  void expect_failure(const std::string& stage, const std::string& detail_start) {
    auto outcome = run();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().stage, stage);
    EXPECT_TRUE(outcome.error().detail.starts_with(detail_start)) << outcome.error().detail;
    EXPECT_EQ(test::read_file(target()), kOld);
    // Whatever stage failed, no partial download is left in staging and no .new file beside the
    // target.
    EXPECT_FALSE(fs::exists(staging_dir() / "zav-linux-x64.partial"));
    EXPECT_FALSE(fs::exists(target().string() + ".new"));
    auto recorded = load_update_state().last_error;
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->stage, stage);
    EXPECT_EQ(recorded->version, "0.2.41");
  }

  test::TempDir dir;
  test::ScopedEnv env;
  test::ReleaseServer release;
  std::vector<std::string> lines;
};

TEST_F(SelfUpdateTest, InstallsAVerifiedRelease) {
  // The asset reaches us through a redirect on the same server, as release hosts do.
  release.http.redirect(release.asset_path("0.2.41"), release.http.url("/blobs/1"));
  release.http.serve("/blobs/1", kNew);
  // An earlier recorded error must be cleared by the successful run.
  record_update_error(std::nullopt, UpdateError{"check", "earlier"});
  auto outcome = run();
  ASSERT_TRUE(outcome.ok()) << outcome.error().detail;
  EXPECT_EQ(*outcome, 0);
  EXPECT_EQ(test::read_file(target()), kNew);
  EXPECT_FALSE(fs::exists(target().string() + ".new"));
  EXPECT_FALSE(fs::exists(target().string() + ".old"));
  EXPECT_FALSE(fs::exists(staging_dir() / "zav-linux-x64"));
  // The installed copy has to keep its owner execute bit.
  EXPECT_EQ(fs::status(target()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  UpdateState state = load_update_state();
  EXPECT_EQ(state.updated_to, "0.2.41");
  EXPECT_EQ(state.latest_version, "0.2.41");
  EXPECT_GT(state.last_check_at, 0);
  EXPECT_FALSE(state.last_error);
  auto marker = read_install_channel();
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->path, target().string());
  // The three lines show the download, the checksum and the final notice, in that order.
  EXPECT_EQ(lines, (std::vector<std::string>{"Downloading zav-linux-x64 (v0.2.41) …", "Checksum OK",
                                             "zav updated to v0.2.41 — restart any running 'zav mcp' server to "
                                             "pick it up"}));
}

TEST_F(SelfUpdateTest, UpToDateDownloadsNothing) {
  // The latest release now equals the installed version, so the asset is never fetched.
  release.publish("0.2.40", kOld);
  auto outcome = run();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(lines, std::vector<std::string>{"zav v0.2.40 is up to date"});
  EXPECT_EQ(release.http.hits(release.asset_path("0.2.40")), 0);
}

TEST_F(SelfUpdateTest, ChecksumMismatchInstallsNothing) {
  // SHA256SUMS lists 64 'a' characters for the asset, which cannot match kNew; the error names
  // both hashes.
  release.http.serve(release.sums_path("0.2.41"), std::string(64, 'a') + "  zav-linux-x64\n");
  expect_failure("checksum", "checksum mismatch for zav-linux-x64 (expected " + std::string(64, 'a') + ", got " +
                                 test::sha256_hex(kNew) + ")");
  EXPECT_FALSE(fs::exists(staging_dir() / "zav-linux-x64"));
}

TEST_F(SelfUpdateTest, FailedStagesLeaveTheInstallAlone) {
  struct Case {
    std::function<void()> break_release;
    std::string stage;
    std::string detail_start;
  } cases[] = {
      {[&] { release.http.serve(release.sums_path("0.2.41"), "missing", 404); }, "checksum",
       "could not fetch SHA256SUMS: "},
      {[&] { release.http.serve(release.sums_path("0.2.41"), "abc  zav-windows-x64.exe\n"); }, "checksum",
       "zav-linux-x64 not listed in SHA256SUMS for v0.2.41"},
      {[&] { release.http.serve(release.asset_path("0.2.41"), "gone", 404); }, "download",
       "download failed: " + release.http.url(release.asset_path("0.2.41")) + ": "},
      {[&] { release.http.serve_truncated(release.asset_path("0.2.41"), kNew.substr(0, 10), kNew.size()); },
       "download", "download failed: "},
      {[&] { release.http.redirect(release.asset_path("0.2.41"), "http://203.0.113.9/zav-linux-x64"); }, "download",
       "download failed: " + release.http.url(release.asset_path("0.2.41")) +
           ": refused to fetch http://203.0.113.9/zav-linux-x64: not https"},
      // A release server that sends the download round in a circle.
      {[&] { release.http.redirect(release.asset_path("0.2.41"), release.http.url(release.asset_path("0.2.41"))); },
       "download", "download failed: " + release.http.url(release.asset_path("0.2.41")) + ": too many redirects"},
      // Answers past their limits are refused before they are kept.
      {[&] { release.http.serve_generated(release.asset_path("0.2.41"), kReleaseAssetLimit + 1, true); }, "download",
       "download failed: " + release.http.url(release.asset_path("0.2.41")) + ": answer larger than the 256 MiB limit"},
      {[&] { release.http.serve_generated(release.sums_path("0.2.41"), 1ull << 30, false); }, "checksum",
       "could not fetch SHA256SUMS: answer larger than the 1 MiB limit"},
  };
  // The release is published afresh before each case, so only that case's break is in effect; the
  // listing is capped at 1 MiB and the asset at 256 MiB, as the messages show.
  for (auto& c : cases) {
    release.publish("0.2.41", kNew);
    c.break_release();
    SCOPED_TRACE(c.detail_start);
    expect_failure(c.stage, c.detail_start);
  }
}

TEST_F(SelfUpdateTest, AStagedCopyThatFailsItsTrialIsNotInstalled) {
  std::string liar = version_script("zav 0.2.40");
  // The published binary claims to be 0.2.40, so it fails its trial against 0.2.41.
  release.publish("0.2.41", liar);
  expect_failure("verify", "staged binary reported \"zav 0.2.40\" (exit 0), expected 0.2.41");
  // The rejected copy stays in the staging folder for inspection, but it is not installed.
  EXPECT_EQ(test::read_file(staging_dir() / "zav-linux-x64"), liar);  // kept for a look
}

TEST_F(SelfUpdateTest, MissingTargetIsPutInPlaceWithoutOldCopy) {
  // With no earlier copy there is nothing to move aside, so no .old file appears.
  fs::remove(target());
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(test::read_file(target()), kNew);
  EXPECT_FALSE(fs::exists(target().string() + ".old"));
}

TEST_F(SelfUpdateTest, BackgroundRunsRecordAndStaySilent) {
  // Wheel copies only learn the latest version.
  ASSERT_TRUE(run(true, InstallChannel::wheel).ok());
  EXPECT_EQ(load_update_state().latest_version, "0.2.41");
  EXPECT_EQ(test::read_file(target()), kOld);
  EXPECT_EQ(release.http.hits(release.asset_path("0.2.41")), 0);
  // Not due: no network at all.
  int checks = release.http.hits("/latest");
  ASSERT_TRUE(run(true).ok());
  EXPECT_EQ(release.http.hits("/latest"), checks);
  // Due, and failing: answered with 0 and recorded.
  save_update_state(UpdateState{});
  release.http.serve(release.sums_path("0.2.41"), "x", 500);
  // Background runs answer 0 even on failure and print nothing; the failure is only kept in the
  // update state.
  auto outcome = run(true);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, 0);
  EXPECT_TRUE(lines.empty());
  ASSERT_TRUE(load_update_state().last_error);
  EXPECT_EQ(load_update_state().last_error->stage, "checksum");
}

TEST_F(SelfUpdateTest, LeftoversOfAnInterruptedRunAreCleared) {
  fs::create_directories(staging_dir());
  test::write_file(staging_dir() / "zav-linux-x64.PARTIAL", "half");
  // An interrupted swap that had moved the target away: the old copy goes back.
  fs::rename(target(), target().string() + ".old");
  test::write_file(target().string() + ".new", "half a copy");
  remove_old_binary(target());
  EXPECT_EQ(test::read_file(target()), kOld);
  EXPECT_FALSE(fs::exists(target().string() + ".new"));
  // A full run then clears the partial file from staging.
  ASSERT_TRUE(run().ok());
  EXPECT_FALSE(fs::exists(staging_dir() / "zav-linux-x64.PARTIAL"));
}

}  // namespace
}  // namespace zav::tools
