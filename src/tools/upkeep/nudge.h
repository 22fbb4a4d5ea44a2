#pragma once
// The nudges: every so many finished commands (and MCP tool calls), one short
// line that alternates between a star invitation and the maker's web site.
// Which one is due is settled here; the words are the callers'.

#include <cstdint>
#include <optional>

#include "config/config_snapshot.h"

namespace zav {

enum class Nudge { star, upgrade };

// None unless the count is a positive multiple of the period; an odd quotient
// gives the star, an even one the upgrade.
std::optional<Nudge> nudge_due(uint64_t count, uint64_t period);

// Adds one to the configuration's nudge_count (saturating) and saves it;
// gives the new count, or 0 when the configuration cannot be loaded or saved.
uint64_t increment_nudge_count();

// Counts one finished command and gives the nudge when this count is due;
// counts nothing when the snapshot has the nudges off. Never fails.
std::optional<Nudge> command_nudge(const ConfigSnapshot& snapshot);

}  // namespace zav
