#include "commands/install_deps.h"

#include <cstdint>
#include <iostream>

#include "tools/arduino_cli_install.h"
#include "tools/arduino_toolchain.h"
#include "tools/pio_locate.h"
#include "tools/runner.h"

namespace zav {

bool ensure_platformio() {
  if (tools::find_pio(tools::probe_time_limit_secs())) return true;
  std::cout << "  installing platformio…\n";
  auto python = tools::find_python();
  if (!python) {
    std::cout << "  python not found — cannot install platformio\n";
    return false;
  }
  // Empty standard input: pip must never sit at a prompt that nobody sees.
  tools::ToolOutput out = tools::run_tool({*python, "-m", "pip", "install", "--upgrade", "platformio"},
                                          tools::NO_TIME_LIMIT, platform::ChildStdin::empty);
  if (out.code == 0) return true;
  // A run that could not start carries the reason in place of its standard error.
  std::cout << "  " << out.stderr << "\n";
  return false;
}

namespace {

void print_progress(const std::string& line) { std::cout << line << "\n" << std::flush; }

}  // namespace

CommandOutcome run_install_deps(const InstallDepsArgs& args) {
  std::cout << "platformio  (default build backend)\n";
  if (ensure_platformio()) {
    if (auto version = tools::pio_version()) std::cout << "  ✓ " << *version << "\n";
  } else {
    std::cout << std::flush;
    std::cerr << "  ⚠  PlatformIO install failed — install manually: pip install platformio\n";
  }

  std::cout << "\narduino-cli  (optional — ZAV_BUILD_BACKEND=arduino)\n";
  auto exe = tools::install_arduino_cli(args.force, print_progress);
  std::cout << std::flush;
  if (!exe) {
    std::cerr << "  ✗ " << exe.error().message() << "\n";
    return CommandOutcome::exit_process(1);
  }
  if (!tools::arduino_cli_version(*exe)) {
    std::cerr << "  ✗ arduino-cli verification failed.\n";
    return CommandOutcome::exit_process(1);
  }
  return CommandOutcome::success();
}

}  // namespace zav
