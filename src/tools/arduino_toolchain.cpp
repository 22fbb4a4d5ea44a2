/*
 * Sets up the Arduino toolchain in order. arduino-cli is installed when it is not found, then the
 * esp32 core and the PubSubClient library are installed, then the C SDK goes into the Arduino
 * libraries folder. The first failing step returns its message, and nullopt means every step
 * succeeded.
 */
#include "tools/arduino_toolchain.h"

#include <cstdint>
#include <iostream>

#include "config/defaults.h"
#include "platform/process.h"
#include "tools/arduino_cli_install.h"
#include "tools/arduino_cli_locate.h"
#include "tools/c_sdk.h"
#include "tools/runner.h"

namespace zav::tools {

bool arduino_cli_version(const std::filesystem::path& executable) {
  // The check runs with empty stdin and no time limit, and passes only on exit code 0.
  ToolOutput out = run_tool({executable.string(), "version"}, NO_TIME_LIMIT,
                            platform::ChildStdin::empty);
  return out.code == 0;
}

bool run_arduino_cli(const std::vector<std::string>& args) {
  auto exe = find_arduino_cli();
  if (!exe) return false;
  std::vector<std::string> argv{exe->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Returns false both when the child cannot be started and when it exits with a non-zero code.
  auto code = platform::run_attached(*exe, argv);
  return code.ok() && *code == 0;
}

std::optional<std::string> setup_arduino_toolchain() {
  // run_arduino_cli looks the executable up again, so it picks up the freshly installed copy.
  if (!find_arduino_cli()) {
    auto installed = install_arduino_cli(false, std::cout);
    if (!installed) return "could not install arduino-cli: " + installed.error().message();
  }
  // The index is updated first so that the core install can find esp32:esp32.
  if (!run_arduino_cli({"core", "update-index", "--additional-urls", kEsp32BoardIndexUrl}) ||
      !run_arduino_cli({"core", "install", "esp32:esp32", "--additional-urls", kEsp32BoardIndexUrl}))
    return "esp32 core install failed";
  if (!run_arduino_cli({"lib", "install", "PubSubClient"})) return "PubSubClient install failed";
  auto sdk = download_c_sdk(arduino_libraries_dir());
  if (!sdk) return sdk.error().message();
  return std::nullopt;
}

}  // namespace zav::tools
