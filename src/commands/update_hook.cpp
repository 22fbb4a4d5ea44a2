// Prints the automatic update check's notices.
#include "commands/update_hook.h"

#include <iostream>

#include "commands/update_words.h"
#include "config/config_snapshot.h"
#include "tools/upkeep/auto_update.h"
#include "tools/run/terminal_style.h"

namespace zav {

// The check is given spawn_background_update to start the detached run. Colors follow standard
// output's setting even though the lines go to err. Warnings are yellow, other notices cyan.
void auto_update_check_to(bool was_mcp_or_update, LazySnapshot& config, std::ostream& err) {
  auto notices = after_command_update_check(was_mcp_or_update, config, spawn_background_update);
  bool colors = stdout_colors_enabled();
  for (const auto& notice : notices) {
    UpdateNoticeLine line = update_notice_line(notice);
    err << "\n" << (line.warning ? yellow(line.text, colors) : cyan(line.text, colors)) << "\n";
  }
  err.flush();
}

// Sends the notices to standard error.
void auto_update_check(bool was_mcp_or_update, LazySnapshot& config) {
  auto_update_check_to(was_mcp_or_update, config, std::cerr);
}

}  // namespace zav
