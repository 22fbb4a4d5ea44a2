// The one place the classifier reaches the serial capture: a failed capture
// is an error here, so that callers report it as the failure it is, not as a
// log without a crash.
#include "tools/crash_capture.h"

#include "tools/serial.h"

namespace zav::tools {

Result<std::string> capture_crash_text(const ConfigSnapshot& snapshot, uint64_t duration_ms, const std::optional<std::string>& port,
                                       std::optional<uint32_t> baud) {
  auto text = capture_serial(snapshot, duration_ms, port, baud);
  if (!text) return text.error().to_error();
  return std::move(text).value();
}

}  // namespace zav::tools
