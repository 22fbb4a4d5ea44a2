// Debugging, crash diagnosis and the bench policy: diagnose, debug, policy.
#include "main/cli_tree.h"

namespace zav {
namespace {

Command<DiagnoseArgs> diagnose_command() {
  Command<DiagnoseArgs> c("diagnose", "Classify a crash from serial output — fully local and offline.");
  c.option("serial", &DiagnoseArgs::serial, "TEXT", "Crash/serial output to classify.")
      .option("capture-ms", &DiagnoseArgs::capture_ms, "MS",
              "Capture serial from the attached board for N ms, then classify.")
      .option("port", &DiagnoseArgs::port, "PORT", "Serial port. Falls back to config.")
      .option("baud", &DiagnoseArgs::baud, "BAUD", "Baud rate. Falls back to config.")
      .flag("json", &DiagnoseArgs::json, "Print the full structured-facts JSON.");
  return c;
}

// The session options, on bare `debug` and on `debug start` alike.
template <class R>
Command<R>& with_session_options(Command<R>& c) {
  return c.option("elf", &R::elf, "PATH", "Path to a built .elf (defaults to the last build).")
      .option("board", &R::board, "FQBN", "Board id/FQBN to derive the chip family.")
      .option("interface", &R::interface, "CFG", "OpenOCD interface cfg for an external JTAG probe.");
}

Command<DebugCommand> debug_command() {
  Command<DebugCheckArgs> check("check", "Report the OpenOCD/GDB binaries, chip, and ELF zav would use — no hardware.");
  check.option("board", &DebugCheckArgs::board, "FQBN", "Board id/FQBN to derive the chip family.");
  Command<DebugStartArgs> start("start", "Start a debug session and enter an interactive prompt.");
  with_session_options(start);
  Command<DebugCommand> c("debug", "Live on-chip debugging (OpenOCD + GDB); bare `zav debug` starts a session.");
  with_session_options(c).subcommand(&DebugCommand::command, check).subcommand(&DebugCommand::command, start);
  return c;
}

// Bare `debug` starts a session with its own options; after a subcommand word
// only that subcommand's options count.
CommandOutcome run_debug(const DebugCommand& debug, const CommandContext& c) {
  const CommandHandlers& h = c.handlers;
  if (!debug.command) return h.run_debug_repl(DebugStartArgs{debug.elf, debug.board, debug.interface});
  return std::visit(Overloaded{
                        [&](const DebugCheckArgs& a) { return h.run_debug_check(a); },
                        [&](const DebugStartArgs& a) { return h.run_debug_repl(a); },
                    },
                    *debug.command);
}

Command<PolicyArgs> policy_command() {
  Command<PolicyClearArgs> clear("clear", "Delete ~/.zav/policy.json — the bench forgets everything it learned.");
  clear.flag("yes", &PolicyClearArgs::yes, "Skip the confirmation prompt.");
  Command<PolicyArgs> c("policy", "Show the learned bench policy graph (local POAD-MDP layer).");
  c.flag("json", &PolicyArgs::json, "Print the raw graph JSON.").subcommand(&PolicyArgs::clear, clear);
  return c;
}

}  // namespace

std::vector<RowMaker> debug_commands() {
  return {
      lazy_row<DiagnoseArgs>("diagnose", [] { return row(diagnose_command(), &CommandHandlers::run_diagnose); }),
      lazy_row<DebugCommand>("debug", [] { return row(debug_command(), run_debug); }),
      lazy_row<PolicyArgs>("policy", [] { return row(policy_command(), &CommandHandlers::run_policy_command); }),
  };
}

}  // namespace zav
