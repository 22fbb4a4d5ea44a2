// The MCP flash tool's answer text.
#include "mcp_server/adapters/flash_answer.h"

#include "mcp_server/adapters/build_words.h"

namespace zav::mcp {

namespace {

// "ERROR: Upload failed (exit 2):" followed by a newline and the step's full output, for a step
// whose exit code is 2.
std::string failed_text(const char* step, const tools::StepRun& run) {
  return "ERROR: " + std::string(step) + " failed (exit " + std::to_string(run.code) + "):\n" + run.output;
}

}  // namespace

std::string flash_answer_text(const tools::ToolResult<tools::FlashReport>& report) {
  // The flash could not run at all, so no step results exist.
  if (!report) return "ERROR: " + build_error_text(report.error());
  // The compile is checked first; a failed compile returns before the upload is looked at.
  if (report->compile.code != 0) return failed_text("Compile", report->compile);
  // The upload is read only after the compile exited 0.
  const tools::StepRun& upload = report->upload.value();
  if (upload.code != 0) return failed_text("Upload", upload);
  std::string text = "OK: flash complete";
  if (!report->compile.output.empty()) text += "\n--- compile ---\n" + report->compile.output;
  if (!upload.output.empty()) text += "\n--- upload ---\n" + upload.output;
  return text;
}

}  // namespace zav::mcp
