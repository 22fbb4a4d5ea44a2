#pragma once
// Colours of the program's output lines. Whether colour codes are written is
// decided for standard output, even for lines that go to standard error.

#include <string>
#include <string_view>

namespace zav {

// Standard output is a colour terminal (TERM set and not "dumb", NO_COLOR
// unset) and CLICOLOR is not "0"; or CLICOLOR_FORCE is set and not "0".
bool stdout_colors_enabled();

std::string cyan(std::string_view text, bool colors);
std::string yellow(std::string_view text, bool colors);
std::string red(std::string_view text, bool colors);
std::string green(std::string_view text, bool colors);
std::string blue(std::string_view text, bool colors);
std::string dimmed(std::string_view text, bool colors);

}  // namespace zav
