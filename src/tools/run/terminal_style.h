#pragma once
// Colours of the program's output lines. Whether colour codes are written is
// decided for standard output, even for lines that go to standard error.

#include <cstddef>
#include <string>
#include <string_view>

namespace zav {

// Standard output is a colour terminal (TERM set and not "dumb", NO_COLOR
// unset) and CLICOLOR is not "0"; or CLICOLOR_FORCE is set and not "0".
bool stdout_colors_enabled();

std::string cyan(std::string_view text, bool colors);
std::string yellow(std::string_view text, bool colors);
std::string green(std::string_view text, bool colors);
std::string red(std::string_view text, bool colors);
std::string magenta(std::string_view text, bool colors);
std::string bold(std::string_view text, bool colors);
std::string blue(std::string_view text, bool colors);
std::string dim(std::string_view text, bool colors);

// The cursor moves up `lines` lines to the start of the first of them, and
// everything from there down is cleared: a view drawn before is gone.
std::string erase_lines_above(size_t lines);

}  // namespace zav
