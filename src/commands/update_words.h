#pragma once
// The update's words shared by `zav update` and the after-command check.

#include <string>

#include "tools/upkeep/auto_update.h"
#include "tools/upkeep/self_update.h"

namespace zav {

// How a standalone copy is installed, for those who cannot self-update.
std::string standalone_install_one_liner();

// A notice as printed: its line, and whether it warns (yellow) or tells (cyan).
struct UpdateNoticeLine {
  bool warning = false;
  std::string text;
};
UpdateNoticeLine update_notice_line(const UpdateNotice& notice);

// The line of a foreground update's step.
std::string update_progress_line(const tools::UpdateProgress& progress);

}  // namespace zav
