// Bench and build commands: compile, flash, monitor, clean, install-deps.
#include "main/cli_tree.h"

namespace zav {
namespace {

Command<CompileArgs> compile_command() {
  Command<CompileArgs> c("compile");
  c.positional(&CompileArgs::file, "FILE", "Path to .ino file or sketch directory. No board connection needed.")
      .option("board", &CompileArgs::board, "FQBN", "Board FQBN, e.g. arduino:avr:uno. Falls back to config.")
      .flag("json", &CompileArgs::json, "Emit the raw JSON result instead of a human summary.");
  return c;
}

Command<FlashArgs> flash_command() {
  Command<FlashArgs> c("flash");
  c.positional(&FlashArgs::file, "FILE", "Path to .ino file or sketch directory.")
      .option("board", &FlashArgs::board, "FQBN", "Board FQBN, e.g. arduino:avr:uno. Falls back to config.")
      .option("port", &FlashArgs::port, "PORT", "Serial port, e.g. COM3. Falls back to config.")
      .option("baud", &FlashArgs::baud, "BAUD", "Baud rate (stored in config, not used by arduino-cli).")
      .flag("manual-reset", &FlashArgs::manual_reset, "Pause before upload — use when auto-reset is broken.");
  return c;
}

Command<MonitorArgs> monitor_command() {
  Command<MonitorArgs> c("monitor");
  c.option("port", &MonitorArgs::port, "PORT", "Serial port, e.g. COM3 or /dev/ttyUSB0. Falls back to config.")
      .option("baud", &MonitorArgs::baud, "BAUD", "Baud rate. Falls back to config default (9600).")
      .option("timeout", &MonitorArgs::timeout, "SECONDS",
              "Stop after this many seconds instead of running indefinitely.");
  return c;
}

Command<InstallDepsArgs> install_deps_command() {
  Command<InstallDepsArgs> c("install-deps");
  c.flag("force", &InstallDepsArgs::force, "Reinstall even if already present.");
  return c;
}

}  // namespace

std::vector<RowMaker> build_commands() {
  return {
      lazy_row<CompileArgs>("compile", [] { return row(compile_command(), &CommandHandlers::run_compile_command); }),
      lazy_row<FlashArgs>("flash", [] { return row(flash_command(), &CommandHandlers::run_flash_command); }),
      lazy_row<MonitorArgs>("monitor", [] { return row(monitor_command(), &CommandHandlers::run_serial_monitor); }),
      lazy_row<CleanCmd>("clean", [] { return row(Command<CleanCmd>("clean"), &CommandHandlers::run_clean_command); }),
      lazy_row<InstallDepsArgs>("install-deps",
                                [] { return row(install_deps_command(), &CommandHandlers::run_install_deps); }),
  };
}

}  // namespace zav
