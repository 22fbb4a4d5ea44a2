/*
 * Decides which nudge, if any, a finished command earns, from a counter saved in the
 * configuration.
 */
#include "tools/upkeep/nudge.h"

#include <limits>

#include "config/config.h"

namespace zav {

std::optional<Nudge> nudge_due(uint64_t count, uint64_t period) {
  if (count == 0 || period == 0 || count % period != 0) return std::nullopt;
  // With period 5: count 5 gives star, 10 gives upgrade, 15 gives star.
  return (count / period) % 2 == 1 ? Nudge::star : Nudge::upgrade;
}

uint64_t increment_nudge_count() {
  uint64_t count = 0;
  Status saved = update_config([&](Config& config) {
    if (config.nudge_count < std::numeric_limits<uint64_t>::max()) ++config.nudge_count;
    count = config.nudge_count;
  });
  // A failed save gives 0, for which nudge_due gives no nudge.
  return saved ? count : 0;
}

std::optional<Nudge> command_nudge(const ConfigSnapshot& snapshot) {
  if (snapshot.nudges_off) return std::nullopt;
  return nudge_due(increment_nudge_count(), snapshot.nudge_period);
}

}  // namespace zav
