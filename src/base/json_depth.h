#pragma once
// The one nesting limit for JSON that comes from outside the program: MCP
// request bodies, the OAuth front's bodies, every answer of the platform and
// its services, and tool results (a board's output among them) as the bench
// policy reads them. Past it a text is refused while it is parsed, before
// anything deeper is built. Local state files are not held to it.

#include <cstddef>
#include <string>

namespace zav {

// Arrays and objects open at once, counted together: 64 open is fine, the
// 65th is refused. No real request or answer comes near it. What is built
// stays so shallow that every nlohmann operation that recurses (copy, dump,
// compare) runs on a small stack, and an indented print, two blanks per
// level, stays within about 64 times the text that was read.
inline constexpr size_t kJsonDepthLimit = 64;

// The refusal: "JSON nested deeper than 64 levels".
std::string json_too_deep_text();

}  // namespace zav
