#include "commands/nudge_hook.h"

#include <iostream>

#include "config/config_snapshot.h"
#include "mcp_server/adapters/nudge_words.h"
#include "tools/upkeep/nudge.h"
#include "tools/run/terminal_style.h"

namespace zav {

void maybe_print_nudge_to(bool was_mcp, LazySnapshot& config, std::ostream& err) {
  // Some form of `mcp` neither counts nor nudges: the server nudges in its answers.
  if (was_mcp) return;
  auto nudge = command_nudge(config.get());
  if (!nudge) return;
  err << "\n" << cyan(mcp::nudge_line(*nudge), stdout_colors_enabled()) << "\n";
  err.flush();
}

void maybe_print_nudge(bool was_mcp, LazySnapshot& config) { maybe_print_nudge_to(was_mcp, config, std::cerr); }

}  // namespace zav
