#include "tools/auto_update.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav {
namespace {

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
    std::filesystem::remove(dir.path() / "config.json");
    if (c.config) test::write_file(dir.path() / "config.json", c.config);
    EXPECT_EQ(auto_update_skipped(c.was_mcp_or_update), c.skipped)
        << c.was_mcp_or_update << " " << c.no_auto_update.value_or("(unset)") << " " << (c.config ? c.config : "-");
  }
}

}  // namespace
}  // namespace zav
