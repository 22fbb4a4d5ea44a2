// A watched configuration value: every change to config.json shows at the
// next use, whatever way it is written, and an unchanged file is not loaded
// again.

#include "config/config_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav {
namespace {

namespace fs = std::filesystem;

bool policy_on(const Result<Config>& config) { return config ? config->policy.enabled : true; }

void save_policy(bool on) {
  Config config = default_config();
  config.policy.enabled = on;
  ASSERT_TRUE(save_config(config).ok());
}

// As an editor that rewrites the file where it is.
void write_in_place(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string config_text(bool policy_on) {
  Config config = default_config();
  config.policy.enabled = policy_on;
  return render_config(config);
}

TEST(WatchedConfigValue, EveryChangeShowsAtTheNextUseAndAnUnchangedFileIsNotLoaded) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "state";
  fs::create_directories(folder);
  const fs::path file = folder / "config.json";
  test::ScopedEnv env;
  env.set("ZAV_CONFIG_DIR", folder.string());
  WatchedConfigValue enabled(policy_on);

  struct Step {
    const char* what;
    std::function<void()> change;
    bool expected;
    bool watched_after;  // false while the folder is gone: every use loads
  } steps[] = {
      {"no file yet", [] {}, true, true},
      {"saved off", [] { save_policy(false); }, false, true},
      {"rewritten in place on", [&] { write_in_place(file, config_text(true)); }, true, true},
      {"rewritten in place off", [&] { write_in_place(file, config_text(false)); }, false, true},
      // More notes than one read of them takes, the file's own last.
      {"other files written, then saved on",
       [&] {
         for (int i = 0; i < 300; ++i) write_in_place(folder / ("other-" + std::to_string(i) + ".json"), "{}");
         save_policy(true);
       },
       true, true},
      {"unparseable", [&] { write_in_place(file, "{"); }, true, true},
      {"saved off again", [] { save_policy(false); }, false, true},
      {"removed", [&] { fs::remove(file); }, true, true},
      {"saved off once more", [] { save_policy(false); }, false, true},
      {"folder removed", [&] { fs::remove_all(folder); }, true, false},
      {"folder made again, saved off", [] { save_policy(false); }, false, false},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(enabled.value(), step.expected) << step.what;
    const uint64_t loads = config_load_count();
    EXPECT_EQ(enabled.value(), step.expected) << step.what;
    if (step.watched_after) {
      EXPECT_EQ(config_load_count(), loads) << step.what << ": loaded though unchanged";
    }
  }
}

TEST(WatchedConfigValue, AnotherFolderALinkedFileOrARelativePathIsReadAsALoadWouldReadIt) {
  test::TempDir dir;
  const fs::path first = dir.path() / "first", second = dir.path() / "second", elsewhere = dir.path() / "elsewhere";
  for (const fs::path& f : {first, second, elsewhere}) fs::create_directories(f);
  test::ScopedEnv env;
  env.set("ZAV_CONFIG_DIR", first.string());
  WatchedConfigValue enabled(policy_on);
  save_policy(false);
  EXPECT_FALSE(enabled.value());

  // A new ZAV_CONFIG_DIR is a new file.
  env.set("ZAV_CONFIG_DIR", second.string());
  EXPECT_TRUE(enabled.value());

  // A link's target changes without a note in the link's folder.
  write_in_place(elsewhere / "real.json", config_text(false));
  fs::create_symlink(elsewhere / "real.json", second / "config.json");
  EXPECT_FALSE(enabled.value());
  write_in_place(elsewhere / "real.json", config_text(true));
  EXPECT_TRUE(enabled.value());
  write_in_place(elsewhere / "real.json", config_text(false));
  EXPECT_FALSE(enabled.value());

  // Without ZAV_CONFIG_DIR the file is under HOME, whichever HOME is set now.
  env.unset("ZAV_CONFIG_DIR");
  env.set("HOME", (dir.path() / "home").string());
  fs::create_directories(dir.path() / "home" / ".zav");
  EXPECT_TRUE(enabled.value());
  write_in_place(dir.path() / "home" / ".zav" / "config.json", config_text(false));
  EXPECT_FALSE(enabled.value());

  // A relative folder names another file once the working folder changes.
  const fs::path was = fs::current_path();
  for (const char* place : {"a", "b"}) fs::create_directories(dir.path() / place / "rel");
  write_in_place(dir.path() / "a" / "rel" / "config.json", config_text(false));
  write_in_place(dir.path() / "b" / "rel" / "config.json", config_text(true));
  env.set("ZAV_CONFIG_DIR", "rel");
  fs::current_path(dir.path() / "a");
  EXPECT_FALSE(enabled.value());
  fs::current_path(dir.path() / "b");
  EXPECT_TRUE(enabled.value());
  fs::current_path(was);
}

}  // namespace
}  // namespace zav
