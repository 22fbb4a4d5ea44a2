/*
 * Tests the periodic nudge. mcp::nudge_text chooses a text from a count and a period, and
 * take_config_snapshot reads the period and the off switch from the environment.
 * increment_nudge_count keeps the count in config.json under ZAV_CONFIG_DIR, and
 * maybe_print_nudge_to ties these together after each command, counting first and then writing the
 * text that the new count makes due. The NudgeCount fixture gives each of its tests a temporary
 * state directory that does not exist yet.
 */
#include "tools/upkeep/nudge.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "commands/nudge_hook.h"
#include "config/config.h"
#include "config/config_snapshot.h"
#include "config/defaults.h"
#include "mcp_server/adapters/nudge_words.h"
#include "support/scoped_env.h"
#include "support/nudge_texts.h"
#include "support/zav_bench.h"

namespace zav {
namespace {

// Shared expected texts, so the exact wording is checked in one place.
const std::string& kStar = test::kStarNudge;
const std::string& kUpgrade = test::kUpgradeNudge;

// A text comes only when count is a nonzero multiple of period. An odd quotient gives the star
// text and an even one the upgrade text, e.g. 15/5 = 3 gives star and 20/5 = 4 gives upgrade.
// Period 0 never gives a text. The largest uint64 is odd, so it is no multiple of 2.
TEST(Nudge, TextByCountAndPeriod) {
  struct Case {
    uint64_t count, period;
    int expected;  // 0 none, 1 star, 2 upgrade
  } cases[] = {
      {0, 5, 0},  {7, 0, 0},  {1, 5, 0},  {4, 5, 0},  {5, 5, 1},  {10, 5, 2}, {15, 5, 1}, {20, 5, 2},
      {1, 1, 1},  {2, 1, 2},  {3, 1, 1},  {6, 3, 2},  {7, 3, 0},  {0, 0, 0},
      {std::numeric_limits<uint64_t>::max(), 5, 1},  // quotient 3689348814741910323 is odd
      {std::numeric_limits<uint64_t>::max(), 2, 0},
  };
  for (const auto& c : cases) {
    auto text = mcp::nudge_text(c.count, c.period);
    // Classifies a text by which of the two prefixes it starts with. A text with neither prefix
    // gets -1, which no case expects.
    int got = !text ? 0 : text->rfind("\xE2\x98\x85 ", 0) == 0 ? 1 : text->rfind("\xE2\x9C\xA8 ", 0) == 0 ? 2 : -1;
    EXPECT_EQ(got, c.expected) << c.count << "/" << c.period;
  }
}

TEST(Nudge, TheTwoTextsAreExact) {
  EXPECT_EQ(*mcp::nudge_text(5, 5), kStar);
  EXPECT_EQ(*mcp::nudge_text(10, 5), kUpgrade);
}

// A value is surrounding whitespace, at most one leading plus, then digits forming a number from 1
// to the uint64 maximum. Anything else, including empty, zero, a sign only, trailing junk or
// overflow, falls back to 5.
TEST(Nudge, PeriodFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    uint64_t period;
  } cases[] = {
      {std::nullopt, 5}, {"", 5}, {"0", 5}, {"-3", 5}, {"abc", 5}, {"2x", 5}, {"+", 5}, {"++3", 5},
      {"99999999999999999999", 5}, {" 3 ", 3}, {"+3", 3}, {"1", 1}, {"\t12\n", 12},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
  };
  test::ScopedEnv env;
  for (const auto& c : cases) {
    if (c.value)
      env.set("ZAV_NUDGE_EVERY", *c.value);
    else
      env.unset("ZAV_NUDGE_EVERY");
    EXPECT_EQ(take_config_snapshot().nudge_period, c.period) << c.value.value_or("(unset)");
  }
}

// Trimmed true, yes, on or 1, in any letter case, turns nudges off. Every other value, empty and
// unset included, leaves them on.
TEST(Nudge, OffSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool disabled;
  } cases[] = {
      {"TRUE", true}, {" yes ", true}, {"On", true}, {"1", true},  {"0", false},
      {"off", false}, {"no", false},   {"enabled", false}, {"", false}, {std::nullopt, false},
  };
  test::ScopedEnv env;
  for (const auto& c : cases) {
    if (c.value)
      env.set("ZAV_NO_NUDGE", *c.value);
    else
      env.unset("ZAV_NO_NUDGE");
    EXPECT_EQ(take_config_snapshot().nudges_off, c.disabled) << c.value.value_or("(unset)");
  }
}

class NudgeCount : public ::testing::Test {
 protected:
  // The state folder does not exist yet, so the first increment must create both it and the file.
  void SetUp() override { env.set("ZAV_CONFIG_DIR", (dir.path() / "state").string()); }
  std::filesystem::path file() const { return dir.path() / "state" / "config.json"; }
  test::TempDir dir;
  test::ScopedEnv env;
};

// The file holds a full rendered default config with only nudge_count changed.
TEST_F(NudgeCount, FirstIncrementCreatesTheFileWithOne) {
  EXPECT_EQ(increment_nudge_count(), 1u);
  EXPECT_EQ(increment_nudge_count(), 2u);
  Config expected = default_config();
  expected.nudge_count = 2;
  EXPECT_EQ(test::read_file(file()), render_config(expected));
}

// The count stops at the maximum instead of wrapping to 0, and the stored value stays there.
TEST_F(NudgeCount, SaturatesAtTheLargestCount) {
  Config config = default_config();
  config.nudge_count = std::numeric_limits<uint64_t>::max() - 1;
  ASSERT_TRUE(save_config(config).ok());
  EXPECT_EQ(increment_nudge_count(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(increment_nudge_count(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(load_config()->nudge_count, std::numeric_limits<uint64_t>::max());
}

// A config the loader does not accept yields 0 and is left exactly as it was, not overwritten.
TEST_F(NudgeCount, UnreadableOrUnwritableConfigurationGivesZero) {
  test::write_file(file(), "{\"version\": 1}");
  EXPECT_EQ(increment_nudge_count(), 0u);
  EXPECT_EQ(test::read_file(file()), "{\"version\": 1}");

  // A plain file where the state folder's parent should be makes the folder impossible to create,
  // which also yields 0.
  env.set("ZAV_CONFIG_DIR", (dir.path() / "blocker" / "state").string());
  test::write_file(dir.path() / "blocker", "a file where a folder should be");
  EXPECT_EQ(increment_nudge_count(), 0u);
}

// Period 2 with colour forcing off, so the written text can be compared byte for byte. Count 2
// gives quotient 1 (star) and count 4 gives quotient 2 (upgrade), each wrapped in newlines.
TEST_F(NudgeCount, TheHookCountsCommandsAndWritesTheDueNudgeAlone) {
  env.set("ZAV_NUDGE_EVERY", "2");
  env.unset("ZAV_NO_NUDGE");
  env.unset("CLICOLOR_FORCE");
  env.set("NO_COLOR", "1");
  struct Step {
    bool was_mcp;
    std::string written;
    uint64_t count_after;
  } steps[] = {
      {false, "", 1},
      {true, "", 1},  // an mcp command is not counted
      {false, "\n" + kStar + "\n", 2},
      {false, "", 3},
      {false, "\n" + kUpgrade + "\n", 4},
  };
  for (const auto& step : steps) {
    std::ostringstream err;
    // A fresh snapshot each step, so every call reads the environment as it is then.
    LazySnapshot config;
    maybe_print_nudge_to(step.was_mcp, config, err);
    EXPECT_EQ(err.str(), step.written) << step.count_after;
    EXPECT_EQ(load_config()->nudge_count, step.count_after);
  }
  // With the off switch on, the command is neither printed about nor counted: the count stays at
  // 4.
  env.set("ZAV_NO_NUDGE", "1");
  std::ostringstream err;
  LazySnapshot config;
  maybe_print_nudge_to(false, config, err);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(load_config()->nudge_count, 4u);
}

}  // namespace
}  // namespace zav
