/*
 * Builds the flash command's result texts: an "ERROR:" line with the failed step's exit code
 * followed by its combined output, or "OK: flash complete" followed by each step's non-empty
 * output under its own heading.
 */
#include "tools/build_texts.h"

namespace zav::tools {

std::string compile_failed_text(const ToolOutput& compile) {
  return "ERROR: Compile failed (exit " + std::to_string(compile.code) + "):\n" + combine_output(compile);
}

std::string upload_failed_text(const ToolOutput& upload) {
  return "ERROR: Upload failed (exit " + std::to_string(upload.code) + "):\n" + combine_output(upload);
}

std::string flash_complete_text(const ToolOutput& compile, const ToolOutput& upload) {
  std::string text = "OK: flash complete";
  if (std::string out = combine_output(compile); !out.empty()) text += "\n--- compile ---\n" + out;
  if (std::string out = combine_output(upload); !out.empty()) text += "\n--- upload ---\n" + out;
  return text;
}

}  // namespace zav::tools
