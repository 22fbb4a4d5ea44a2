#pragma once
// The nudges: every so many finished commands (and MCP tool calls), one short
// line that alternates between a star invitation and the maker's web site.

#include <cstdint>
#include <optional>
#include <string>

namespace zav {

// ZAV_NO_NUDGE is "1", "on", "yes" or "true" (trimmed, any case).
bool nudges_disabled();

// ZAV_NUDGE_EVERY as a positive whole number; 5 when unset, zero or unreadable.
uint64_t nudge_period();

// The text for a count: none unless the count is a positive multiple of the
// period; an odd quotient gives the star text, an even one the upgrade text.
std::optional<std::string> nudge_text(uint64_t count, uint64_t period);

// Adds one to the configuration's nudge_count (saturating) and saves it;
// gives the new count, or 0 when the configuration cannot be loaded or saved.
uint64_t increment_nudge_count();

// Counts one finished command and gives the nudge text when this count is
// due. `was_mcp`: the command was some form of `mcp`, which neither counts nor
// nudges (the server nudges in its answers). Never fails.
std::optional<std::string> command_nudge(bool was_mcp);

}  // namespace zav
