#pragma once
// ASCII-only text tests for protocol words (host names, schemes, ports),
// where Unicode case rules must not apply.

#include <string>
#include <string_view>

namespace zav {

// `text` with the ASCII letters A-Z lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

// True when `text` is not empty and holds only the digits 0-9.
bool all_ascii_digits(std::string_view text);

}  // namespace zav
