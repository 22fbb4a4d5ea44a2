#include "tools/boards/board_text.h"

#include "base/json_text.h"

namespace zav::tools {

Status check_board_text(std::string_view board) {
  bool unsafe = board.find("..") != std::string_view::npos;
  for (unsigned char c : board) {
    // Blanks too: build_flags is split at them, so a blank would smuggle in
    // further compiler options.
    if (c < 0x20 || c == 0x7f || c == ' ' || c == '/' || c == '\\') unsafe = true;
  }
  if (!unsafe) return Status::success();
  return Error(ErrorKind::invalid_input,
               "Invalid board " + json_quote(board) +
                   " — a board id or FQBN cannot hold line breaks, control characters, spaces, path separators or \"..\"");
}

}  // namespace zav::tools
