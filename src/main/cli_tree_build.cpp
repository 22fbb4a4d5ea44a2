// Bench and build commands: compile, flash, monitor, clean, install-deps.
#include "commands/flash.h"
#include "commands/install_deps.h"
#include "commands/monitor.h"
#include "main/cli_tree.h"

namespace zav {

// Each entry pairs a command name with the lambda that declares it. `lazy_row` keeps the lambda
// inside the maker, so none of these declarations runs until that row is built. Each row carries
// the `CliCommand` index of its own record type.
std::vector<RowMaker> build_commands() {
  return {
      lazy_row<CompileArgs>("compile",
                            [](Command<CompileArgs>& c) {
                              // FILE, --board and --json fill `CompileArgs`. Each chained call
                              // returns the same `Command`, and `runs()` binds the handler last.
                              c.positional(&CompileArgs::file, "FILE",
                                           "Path to .ino file or sketch directory. No board connection needed.")
                                  .option("board", &CompileArgs::board, "FQBN",
                                          "Board FQBN, e.g. arduino:avr:uno. Falls back to config.")
                                  .flag("json", &CompileArgs::json,
                                        "Emit the raw JSON result instead of a human summary.")
                                  .runs(run_compile_command);
                            }),
      lazy_row<FlashArgs>("flash",
                          [](Command<FlashArgs>& c) {
                            // Same FILE and --board shape as compile, plus where and how to
                            // upload; --manual-reset is a plain flag with no value.
                            c.positional(&FlashArgs::file, "FILE", "Path to .ino file or sketch directory.")
                                .option("board", &FlashArgs::board, "FQBN",
                                        "Board FQBN, e.g. arduino:avr:uno. Falls back to config.")
                                .option("port", &FlashArgs::port, "PORT",
                                        "Serial port, e.g. COM3. Falls back to config.")
                                .option("baud", &FlashArgs::baud, "BAUD",
                                        "Baud rate (stored in config, not used by arduino-cli).")
                                .flag("manual-reset", &FlashArgs::manual_reset,
                                      "Pause before upload — use when auto-reset is broken.")
                                .runs(run_flash_command);
                          }),
      lazy_row<MonitorArgs>("monitor",
                            [](Command<MonitorArgs>& c) {
                              // monitor declares no positional; port, baud and timeout are all
                              // options.
                              c.option("port", &MonitorArgs::port, "PORT",
                                       "Serial port, e.g. COM3 or /dev/ttyUSB0. Falls back to config.")
                                  .option("baud", &MonitorArgs::baud, "BAUD",
                                          "Baud rate. Falls back to config default (9600).")
                                  .option("timeout", &MonitorArgs::timeout, "SECONDS",
                                          "Stop after this many seconds instead of running indefinitely.")
                                  .runs(run_serial_monitor);
                            }),
      lazy_row<CleanCmd>("clean", [](Command<CleanCmd>& c) { c.runs(run_clean_command); }),
      lazy_row<InstallDepsArgs>("install-deps",
                                [](Command<InstallDepsArgs>& c) {
                                  // --force is the only argument of install-deps; clean, just
                                  // above, declares none and only binds its handler.
                                  c.flag("force", &InstallDepsArgs::force, "Reinstall even if already present.")
                                      .runs(run_install_deps);
                                }),
  };
}

}  // namespace zav
