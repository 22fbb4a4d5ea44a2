/*
 * Wraps text in ANSI colour and style escape codes, or leaves it as it is when colours are off,
 * and builds the cursor sequence that wipes lines drawn earlier; the colour choice is made once by
 * stdout_colors_enabled and handed to each painting call by its caller.
 */
#include "tools/run/terminal_style.h"

#include "platform/environment.h"
#include "platform/terminal.h"

namespace zav {
namespace {

std::string paint(std::string_view text, const char* code, bool colors) {
  if (!colors) return std::string(text);
  // Every painted text ends with the reset code "0"; red("x", true) gives ESC "[31m" then "x" then
  // ESC "[0m".
  return std::string("\x1b[") + code + "m" + std::string(text) + "\x1b[0m";
}

}  // namespace

bool stdout_colors_enabled() {
  // The order of these checks matters: a forcing CLICOLOR_FORCE wins even when output is not a
  // terminal or NO_COLOR is set, and only the value "0" disables it.
  if (auto force = platform::env_var("CLICOLOR_FORCE"); force && *force != "0") return true;
  if (auto clicolor = platform::env_var("CLICOLOR"); clicolor && *clicolor == "0") return false;
  // NO_COLOR is tested only for being present; its value is never read.
  if (!platform::stdout_is_terminal() || platform::env_var("NO_COLOR")) return false;
  auto term = platform::env_var("TERM");
  return term && *term != "dumb";
}

std::string cyan(std::string_view text, bool colors) { return paint(text, "36", colors); }
std::string yellow(std::string_view text, bool colors) { return paint(text, "33", colors); }
std::string green(std::string_view text, bool colors) { return paint(text, "32", colors); }
std::string red(std::string_view text, bool colors) { return paint(text, "31", colors); }
std::string magenta(std::string_view text, bool colors) { return paint(text, "35", colors); }
std::string bold(std::string_view text, bool colors) { return paint(text, "1", colors); }
std::string blue(std::string_view text, bool colors) { return paint(text, "34", colors); }
std::string dim(std::string_view text, bool colors) { return paint(text, "2", colors); }

std::string erase_lines_above(size_t lines) {
  // For 3 this gives "\r", ESC "[3A", ESC "[J": back to column 0, up three lines, then clear to
  // the end of the screen.
  return "\r\x1b[" + std::to_string(lines) + "A\x1b[J";
}

}  // namespace zav
