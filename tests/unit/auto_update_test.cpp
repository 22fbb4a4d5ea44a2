/*
 * Tests the self-update logic run at start-up. One part decides whether auto-update is skipped.
 * The other is update_check_for, which turns saved update state into notices shown once, starts a
 * background run through a callback when a check is due and the lock is free, and removes a
 * standalone install's leftover .old file. Every test points ZAV_CONFIG_DIR at a temporary folder,
 * so state, lock, marker and config files live there.
 */
#include "tools/upkeep/auto_update.h"

#include <gtest/gtest.h>

#include "commands/update_words.h"
#include "config/config.h"
#include "config/config_snapshot.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"
#include "tools/upkeep/install_channel.h"
#include "tools/upkeep/update_lock.h"
#include "tools/upkeep/update_state.h"

namespace zav {
namespace {

// The variable is trimmed and read case-insensitively: "TRUE" and "on" skip, while "0" and unknown
// words do not. A config without version and default_device cannot be read, so its auto:false is
// ignored.
TEST(AutoUpdate, SkipRules) {
  struct Case {
    bool was_mcp_or_update;
    std::optional<std::string> no_auto_update;
    const char* config;  // nullptr: no file
    bool skipped;
  } cases[] = {
      {true, std::nullopt, nullptr, true},
      {false, std::nullopt, nullptr, false},
      {false, " TRUE ", nullptr, true},
      {false, "on", nullptr, true},
      {false, "0", nullptr, false},
      {false, "later", nullptr, false},
      {false, std::nullopt, R"({"version": "1", "default_device": {}, "update": {"auto": false}})", true},
      {false, std::nullopt, R"({"version": "1", "default_device": {}, "update": {"auto": true}})", false},
      {false, std::nullopt, R"({"version": "1", "default_device": {}})", false},
      {false, std::nullopt, R"({"update": {"auto": false}})", false},  // unreadable counts as on
  };
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("ZAV_CONFIG_DIR", dir.path().string());
  for (const auto& c : cases) {
    if (c.no_auto_update)
      env.set("ZAV_NO_AUTO_UPDATE", *c.no_auto_update);
    else
      env.unset("ZAV_NO_AUTO_UPDATE");
    // Removed per case so one case's file cannot reach the next.
    std::filesystem::remove(dir.path() / "config.json");
    if (c.config) test::write_file(dir.path() / "config.json", c.config);
    // The snapshot is taken after the variable and file are set, so each case sees its own
    // settings.
    EXPECT_EQ(auto_update_skipped(c.was_mcp_or_update, take_config_snapshot()), c.skipped)
        << c.was_mcp_or_update << " " << c.no_auto_update.value_or("(unset)") << " " << (c.config ? c.config : "-");
  }
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {
namespace fs = std::filesystem;
using tools::InstallChannel;
using tools::UpdateState;

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("ZAV_CONFIG_DIR", dir.path().string());
    // Without an override the check period is the default, which the due-check test shows to be
    // longer than an hour.
    env.unset("ZAV_UPDATE_EVERY_HOURS");
  }
  std::vector<std::string> check(InstallChannel channel) {
    std::vector<std::string> texts;
    // The callback only counts spawns, so no real background run starts. Each notice is rendered
    // with its colour as a prefix word.
    for (const auto& n : update_check_for(channel, take_config_snapshot(), [this] { ++spawned; })) {
      UpdateNoticeLine line = update_notice_line(n);
      texts.push_back((line.warning ? "yellow " : "cyan ") + line.text);
    }
    return texts;
  }
  test::TempDir dir;
  test::ScopedEnv env;
  int spawned = 0;
};

TEST_F(UpdateCheckTest, NoticesAreShownOnce) {
  UpdateState state;
  // A check time of now keeps a background run from being due.
  state.last_check_at = tools::now_unix_secs();
  state.updated_to = "0.2.41";
  state.last_error = tools::UpdateErrorRecord{"0.2.41", "download", "cut", 5};
  tools::save_update_state(state);
  EXPECT_EQ(check(InstallChannel::standalone),
            (std::vector<std::string>{"cyan ✓ zav updated itself to v0.2.41",
                                      "yellow ⚠ background self-update to v0.2.41 failed at 'download' — run 'zav "
                                      "update' to retry with diagnostics"}));
  EXPECT_TRUE(check(InstallChannel::standalone).empty());
  UpdateState after = tools::load_update_state();
  // After being shown once, updated_to is cleared and error_surfaced is set, so the second check
  // is empty.
  EXPECT_FALSE(after.updated_to);
  EXPECT_TRUE(after.error_surfaced);
  ASSERT_TRUE(after.last_error);  // the record itself stays

  // A newly recorded error is shown again even though an earlier one had surfaced; with no
  // version, the notice omits one.
  tools::record_update_error(std::nullopt, tools::UpdateError{"check", "offline"});
  EXPECT_EQ(check(InstallChannel::standalone),
            std::vector<std::string>{"yellow ⚠ background self-update failed at 'check' — run 'zav update' to retry "
                                     "with diagnostics"});
  EXPECT_EQ(spawned, 0);  // checked a moment ago: not due
}

TEST_F(UpdateCheckTest, WheelCopiesHearOfEachNewerVersionOnce) {
  UpdateState state;
  state.last_check_at = tools::now_unix_secs();
  state.latest_version = "0.2.41";
  tools::save_update_state(state);
  // Standalone copies get no "available" notice; wheel copies get it once per newer version, and
  // again when a still newer one is saved.
  EXPECT_TRUE(check(InstallChannel::standalone).empty());
  std::string notice = "cyan ⬆ zav v0.2.41 is available (you have v0.2.40). pip installs no longer auto-update — "
                       "reinstall standalone:  " + standalone_install_one_liner();
  EXPECT_EQ(check(InstallChannel::wheel), std::vector<std::string>{notice});
  EXPECT_TRUE(check(InstallChannel::wheel).empty());
  state = tools::load_update_state();
  state.latest_version = "0.3.0";
  tools::save_update_state(state);
  EXPECT_EQ(check(InstallChannel::wheel).size(), 1u);
}

TEST_F(UpdateCheckTest, StartsABackgroundRunWhenDueAndUnlocked) {
  EXPECT_TRUE(check(InstallChannel::dev).empty());
  EXPECT_EQ(spawned, 0);  // dev copies never check
  check(InstallChannel::wheel);
  EXPECT_EQ(spawned, 1);  // never checked: due
  // Holding the lock blocks a spawn until the lock file's age, here 3700 seconds, makes it count
  // as stale.
  ASSERT_TRUE(tools::acquire_update_lock(tools::now_unix_secs()));
  check(InstallChannel::standalone);
  EXPECT_EQ(spawned, 1);  // a run holds the lock
  auto stale = std::chrono::file_clock::now() - std::chrono::seconds(3700);
  fs::last_write_time(tools::update_lock_path(), stale);
  check(InstallChannel::standalone);
  EXPECT_EQ(spawned, 2);
  UpdateState state;
  // A check an hour ago is not due under the default period, but is due once
  // ZAV_UPDATE_EVERY_HOURS is 1.
  state.last_check_at = tools::now_unix_secs() - 3600;
  tools::save_update_state(state);
  check(InstallChannel::standalone);
  EXPECT_EQ(spawned, 2);  // an hour ago, the period a day
  env.set("ZAV_UPDATE_EVERY_HOURS", "1");
  check(InstallChannel::standalone);
  EXPECT_EQ(spawned, 3);
}

TEST_F(UpdateCheckTest, RemovesTheOldCopyOfAStandaloneInstall) {
  fs::path target = dir.path() / "install" / "zav";
  fs::create_directories(target.parent_path());
  test::write_file(target, "new");
  test::write_file(target.string() + ".old", "old");
  // The marker tells the check where the standalone binary lives, so it can find target.old beside
  // it.
  tools::write_install_channel(tools::Marker{"standalone", target.string(), 1});
  ASSERT_TRUE(tools::acquire_update_lock(tools::now_unix_secs()));
  check(InstallChannel::standalone);
  // While the lock is held the .old file is left alone; after release it is removed and the new
  // binary stays.
  EXPECT_TRUE(fs::exists(target.string() + ".old"));  // an update is running: its files
  tools::release_update_lock();
  check(InstallChannel::standalone);
  EXPECT_FALSE(fs::exists(target.string() + ".old"));
  EXPECT_TRUE(fs::exists(target));
}

}  // namespace
}  // namespace zav
