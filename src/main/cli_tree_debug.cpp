// Debugging, crash diagnosis and the bench policy: diagnose, debug, policy.
#include "commands/debug.h"
#include "commands/diagnose.h"
#include "commands/policy.h"
#include "main/cli_tree.h"

namespace zav {
namespace {

// The session options, on bare `debug` and on `debug start` alike.
template <class R>
Command<R>& with_session_options(Command<R>& c) {
  // Works for any record with `elf`, `board` and `interface` members. The parent debug command and
  // `tools::DebugStartRequest` therefore get identical --elf, --board and --interface options from
  // one place.
  return c.option("elf", &R::elf, "PATH", "Path to a built .elf (defaults to the last build).")
      .option("board", &R::board, "FQBN", "Board id/FQBN to derive the chip family.")
      .option("interface", &R::interface, "CFG", "OpenOCD interface cfg for an external JTAG probe.");
}

}  // namespace

// Three rows: diagnose is flat, while debug and policy each have subcommands and also run a
// handler when called bare.
std::vector<RowMaker> debug_commands() {
  return {
      lazy_row<DiagnoseArgs>(
          "diagnose",
          [](Command<DiagnoseArgs>& c) {
            // diagnose declares options plus a --json flag and no subcommands.
            c.about("Classify a crash from serial output — fully local and offline.")
                .option("serial", &DiagnoseArgs::serial, "TEXT", "Crash/serial output to classify.")
                .option("capture-ms", &DiagnoseArgs::capture_ms, "MS",
                        "Capture serial from the attached board for N ms, then classify.")
                .option("port", &DiagnoseArgs::port, "PORT", "Serial port. Falls back to config.")
                .option("baud", &DiagnoseArgs::baud, "BAUD", "Baud rate. Falls back to config.")
                .flag("json", &DiagnoseArgs::json, "Print the full structured-facts JSON.")
                .runs(run_diagnose);
          }),
      lazy_row<DebugCommand>(
          "debug",
          [](Command<DebugCommand>& c) {
            Command<DebugCheckArgs> check("check",
                                          "Report the OpenOCD/GDB binaries, chip, and ELF zav would use — no hardware.");
            // check takes only --board, not the full set of session options.
            check.option("board", &DebugCheckArgs::board, "FQBN", "Board id/FQBN to derive the chip family.")
                .runs(run_debug_check);
            Command<tools::DebugStartRequest> start("start", "Start a debug session and enter an interactive prompt.");
            // start gets the session options through the helper and runs the same `run_debug_repl`
            // as bare debug.
            with_session_options(start).runs(run_debug_repl);
            // The converter below builds the `DebugStartRequest` in the order elf, board,
            // interface from the parent's own fields. Bare `debug` and `debug start` therefore
            // reach one handler with the same request shape.
            c.about("Live on-chip debugging (OpenOCD + GDB); bare `zav debug` starts a session.");
            // Bare `debug` starts a session with its own options; after a
            // subcommand word only that subcommand's options count.
            with_session_options(c)
                .subcommand(&DebugCommand::command, check)
                .subcommand(&DebugCommand::command, start)
                .runs(run_debug_repl,
                      [](const DebugCommand& d) { return tools::DebugStartRequest{d.elf, d.board, d.interface}; });
          }),
      lazy_row<PolicyArgs>(
          "policy",
          [](Command<PolicyArgs>& c) {
            Command<PolicyClearArgs> clear("clear",
                                           "Delete ~/.zav/policy.json — the bench forgets everything it learned.");
            // clear declares its --yes flag but no `runs()`; the only handler in this row is the
            // parent's `run_policy_command`.
            clear.flag("yes", &PolicyClearArgs::yes, "Skip the confirmation prompt.");
            // policy attaches clear through `PolicyArgs::clear` and never calls
            // `subcommand_required()`, so bare `zav policy` runs the parent handler.
            c.about("Show the learned bench policy graph (local POAD-MDP layer).")
                .flag("json", &PolicyArgs::json, "Print the raw graph JSON.")
                .subcommand(&PolicyArgs::clear, clear)
                .runs(run_policy_command);
          }),
  };
}

}  // namespace zav
