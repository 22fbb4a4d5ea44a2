// The one place the classifier reaches the serial capture. The capture still
// answers with one text; its failure text is told apart here so that callers
// report a failed capture as a failure, not as a log without a crash.
#include "tools/crash_capture.h"

#include "tools/serial.h"

namespace zav::tools {
namespace {

constexpr std::string_view kFailurePrefix = "ERROR: ";

}  // namespace

Result<std::string> capture_crash_text(uint64_t duration_ms, const std::optional<std::string>& port,
                                       std::optional<uint32_t> baud) {
  std::string text = capture_serial(duration_ms, port, baud);
  if (text.starts_with(kFailurePrefix)) return Error(ErrorKind::io, text.substr(kFailurePrefix.size()));
  return text;
}

}  // namespace zav::tools
