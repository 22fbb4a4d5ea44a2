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

// True when `text` holds a byte that an HTTP field value may not carry: a C0
// control other than horizontal tab, or DEL. Such a value could end its line
// and begin a header of its own.
bool has_field_control(std::string_view text);

}  // namespace zav
