#pragma once
// How many terminal columns text takes: the system's character widths (wide
// East Asian characters take two, combining marks none), read in a UTF-8
// locale whatever the process's own locale is.

#include <cstddef>
#include <string_view>

namespace zav::platform {

// Columns of one code point; 0 for control characters.
int char_display_width(char32_t c);

// Columns of UTF-8 text; a byte that does not start a valid sequence takes one.
size_t display_width(std::string_view text);

}  // namespace zav::platform
