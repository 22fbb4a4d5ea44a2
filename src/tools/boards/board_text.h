#pragma once
// A board text (a PlatformIO board id or an FQBN) reaches platformio.ini and the
// name of a build folder, whoever gave it: --board, the configuration or an
// agent's tool call. A line break would add lines to platformio.ini; a path
// separator or ".." would move the build folder elsewhere.

#include <string_view>

#include "base/error.h"

namespace zav::tools {

// Refuses a board text that cannot be used safely (the error is the refusal
// text, of kind invalid_input). An empty text passes: callers have their own
// message for it.
Status check_board_text(std::string_view board);

}  // namespace zav::tools
