#pragma once
// The nudge lines, the same after a command and in a tool call's answer.

#include <cstdint>
#include <optional>
#include <string>

#include "tools/upkeep/nudge.h"

namespace zav::mcp {

std::string nudge_line(Nudge nudge);

// The line due at this count and period, if any.
std::optional<std::string> nudge_text(uint64_t count, uint64_t period);

}  // namespace zav::mcp
