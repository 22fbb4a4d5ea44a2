#include "tools/board_text.h"

#include <nlohmann/json.hpp>

namespace zav::tools {

std::optional<std::string> check_board_text(std::string_view board) {
  bool unsafe = board.find("..") != std::string_view::npos;
  for (unsigned char c : board) {
    // Blanks too: build_flags is split at them, so a blank would smuggle in
    // further compiler options.
    if (c < 0x20 || c == 0x7f || c == ' ' || c == '/' || c == '\\') unsafe = true;
  }
  if (!unsafe) return std::nullopt;
  std::string shown = nlohmann::json(std::string(board)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "Invalid board " + shown +
         " — a board id or FQBN cannot hold line breaks, control characters, spaces, path separators or \"..\"";
}

}  // namespace zav::tools
