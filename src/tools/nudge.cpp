/*
 * Decides when a finished command shows a nudge line and which one. command_nudge skips MCP
 * commands and the ZAV_NO_NUDGE switch, otherwise increments the count saved in the configuration
 * and passes it, with the period, to nudge_text.
 */
#include "tools/nudge.h"

#include <limits>

#include "config/config.h"
#include "config/defaults.h"
#include "config/env_switch.h"

namespace zav {

bool nudges_disabled() { return env_switch_on("ZAV_NO_NUDGE"); }

uint64_t nudge_period() { return env_positive_u64("ZAV_NUDGE_EVERY").value_or(5); }

namespace {

constexpr const char* kStarSentence = "★ Enjoying zav? A star on its code repository helps other makers find it";
constexpr const char* kUpgradeSentence =
    "✨ Crash repair, over-the-air updates and fleet status for your boards are on the zav site";

}  // namespace

std::optional<std::string> nudge_text(uint64_t count, uint64_t period) {
  // With period 5, counts 5 and 15 give quotients 1 and 3, so the star text; count 10 gives 2, so
  // the upgrade text; count 7 gives nothing.
  if (count == 0 || period == 0 || count % period != 0) return std::nullopt;
  if ((count / period) % 2 == 1) return std::string(kStarSentence) + " → " + kProjectRepositoryUrl;
  return std::string(kUpgradeSentence) + " → " + kMakerWebSiteUrl;
}

uint64_t increment_nudge_count() {
  uint64_t count = 0;
  Status saved = update_config([&](Config& config) {
    // Once the count reaches the largest value it stays there, so the same text repeats on every
    // command if that maximum is a multiple of the period.
    if (config.nudge_count < std::numeric_limits<uint64_t>::max()) ++config.nudge_count;
    count = config.nudge_count;
  });
  // A count of 0 from a failed save makes nudge_text give nothing.
  return saved ? count : 0;
}

std::optional<std::string> command_nudge(bool was_mcp) {
  if (was_mcp || nudges_disabled()) return std::nullopt;
  return nudge_text(increment_nudge_count(), nudge_period());
}

}  // namespace zav
