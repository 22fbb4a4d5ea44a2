/*
 * Runs the flash command's compile and upload as retried streamed runs. Each step hands
 * retry_streamed_run a PrepareRun closure that it calls for every attempt, so the back end setting
 * and the arduino-cli lookup are read afresh each time. PlatformIO attempts are prepared by
 * pio_compile_once and pio_upload_once. arduino-cli attempts build from the folder that holds the
 * ELF path.
 */
#include "tools/build_steps.h"

#include "config/config.h"
#include "tools/arduino_cli.h"
#include "tools/arduino_cli_locate.h"
#include "tools/pio.h"
#include "tools/sketch_files.h"

namespace zav::tools {
namespace fs = std::filesystem;

int32_t compile_with_progress(const fs::path& sketch, const std::string& board, const LineCallback& on_line,
                              std::span<const double> pauses, const TransientHook& on_transient,
                              const SleepFn& sleep) {
  PrepareRun prepare = [&]() -> ToolResult<std::vector<std::string>> {
    if (build_backend() == "platformio") return pio_compile_once(sketch, board);
    auto exe = find_arduino_cli();
    if (!exe) return arduino_cli_missing();
    fs::path build = arduino_elf_path(sketch, board).parent_path();
    std::error_code ec;
    // The compile's output folder is created before each attempt so that arduino-cli can write
    // into it.
    fs::create_directories(build, ec);
    if (ec) return io_error(ec);
    return arduino_compile_to_output_args(arduino_cli_text(*exe), board, build, sketch);
  };
  return retry_streamed_run(prepare, on_line, pauses, on_transient, sleep);
}

int32_t upload_with_progress(const fs::path& sketch, const std::string& board, const std::string& port,
                             const LineCallback& on_line, std::span<const double> pauses,
                             const TransientHook& on_transient, const SleepFn& sleep) {
  PrepareRun prepare = [&]() -> ToolResult<std::vector<std::string>> {
    // An upload without a port is passed on as it stands to pio_upload_once.
    if (build_backend() == "platformio") return pio_upload_once(sketch, board, port);
    auto exe = find_arduino_cli();
    if (!exe) return arduino_cli_missing();
    // Not created: uploading from a missing folder is arduino-cli's failure to report.
    fs::path build = arduino_elf_path(sketch, board).parent_path();
    return arduino_streamed_upload_args(arduino_cli_text(*exe), board, port, build, sketch);
  };
  return retry_streamed_run(prepare, on_line, pauses, on_transient, sleep);
}

}  // namespace zav::tools
