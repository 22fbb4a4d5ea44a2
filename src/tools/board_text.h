#pragma once
// A board text (a PlatformIO board id or an FQBN) reaches platformio.ini and the
// name of a build folder, whoever gave it: --board, the configuration or an
// agent's tool call. A line break would add lines to platformio.ini; a path
// separator or ".." would move the build folder elsewhere.

#include <optional>
#include <string>
#include <string_view>

namespace zav::tools {

// The refusal text for a board text that cannot be used safely, or nothing
// when it is fine. An empty text passes: callers have their own message for it.
std::optional<std::string> check_board_text(std::string_view board);

}  // namespace zav::tools
