/*
 * Builds the two nudge lines, the star line and the upgrade line, each a sentence and a link
 * joined by an arrow. nudge_text gives a line only when nudge_due finds one due at the given count
 * and period.
 */
#include "mcp_server/adapters/nudge_words.h"

#include "config/defaults.h"

namespace zav::mcp {

namespace {

constexpr const char* kStarSentence = "★ Enjoying zav? A star on its code repository helps other makers find it";
constexpr const char* kUpgradeSentence =
    "✨ Crash repair, over-the-air updates and fleet status for your boards are on the zav site";

}  // namespace

std::string nudge_line(Nudge nudge) {
  if (nudge == Nudge::star) return std::string(kStarSentence) + " → " + kProjectRepositoryUrl;
  // Any nudge other than star gets the upgrade sentence and the web site link.
  return std::string(kUpgradeSentence) + " → " + kMakerWebSiteUrl;
}

std::optional<std::string> nudge_text(uint64_t count, uint64_t period) {
  auto due = nudge_due(count, period);
  if (!due) return std::nullopt;
  return nudge_line(*due);
}

}  // namespace zav::mcp
