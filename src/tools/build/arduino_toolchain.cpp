/*
 * Prepares and drives arduino-cli: checks that an executable answers, runs the located one
 * attached to the console, and sets up the ESP32 toolchain in a fixed order that stops at the
 * first failing step.
 */
#include "tools/build/arduino_toolchain.h"

#include <cstdint>

#include "config/defaults.h"
#include "platform/process.h"
#include "tools/build/arduino_cli_install.h"
#include "tools/build/arduino_cli_locate.h"
#include "tools/build/c_sdk.h"
#include "tools/run/runner.h"

namespace zav::tools {

bool arduino_cli_version(const std::filesystem::path& executable) {
  // No time limit, so an executable that never exits blocks this call.
  ToolOutput out = run_tool({executable.string(), "version"}, NO_TIME_LIMIT,
                            platform::ChildStdin::empty);
  return out.code == 0;
}

bool run_arduino_cli(const std::vector<std::string>& args) {
  auto exe = find_arduino_cli();
  if (!exe) return false;
  std::vector<std::string> argv{exe->string()};
  // argv[0] repeats the executable path; the caller's arguments follow unchanged.
  argv.insert(argv.end(), args.begin(), args.end());
  auto code = platform::run_attached(*exe, argv);
  return code.ok() && *code == 0;
}

Status setup_arduino_toolchain(const ProgressSink& progress) {
  if (!find_arduino_cli()) {
    auto installed = install_arduino_cli(false, progress);
    if (!installed) {
      const Error& cause = installed.error();
      return cause.with_context("could not install arduino-cli: " + cause.message());
    }
  }
  // The || stops at the first failure, so the core is installed only after the index update
  // succeeds; both runs name the ESP32 board index so the esp32 core can be found.
  if (!run_arduino_cli({"core", "update-index", "--additional-urls", kEsp32BoardIndexUrl}) ||
      !run_arduino_cli({"core", "install", "esp32:esp32", "--additional-urls", kEsp32BoardIndexUrl}))
    return Error(ErrorKind::unavailable, "esp32 core install failed");
  if (!run_arduino_cli({"lib", "install", "PubSubClient"}))
    return Error(ErrorKind::unavailable, "PubSubClient install failed");
  // The C SDK goes into the Arduino libraries folder last, only after the core and PubSubClient
  // are installed.
  auto sdk = download_c_sdk(arduino_libraries_dir());
  if (!sdk) return std::move(sdk).error();
  return Status::success();
}

}  // namespace zav::tools
