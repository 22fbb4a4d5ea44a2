#include "commands/nudge_hook.h"

#include <iostream>

#include "tools/nudge.h"
#include "tools/terminal_style.h"

namespace zav {

void maybe_print_nudge_to(bool was_mcp, std::ostream& err) {
  auto text = command_nudge(was_mcp);
  if (!text) return;
  err << "\n" << cyan(*text, stdout_colors_enabled()) << "\n";
  err.flush();
}

void maybe_print_nudge(bool was_mcp) { maybe_print_nudge_to(was_mcp, std::cerr); }

}  // namespace zav
