#include "main/cli_tree.h"

namespace zav {

CommandDef diagnose_command() {
  return {"diagnose", "Classify a crash from serial output — fully local and offline.",
          {
              option("serial", "TEXT", ValueType::Text, "Crash/serial output to classify."),
              option("capture_ms", "MS", ValueType::U64,
                     "Capture serial from the attached board for N ms, then classify."),
              option("port", "PORT", ValueType::Text, "Serial port. Falls back to config."),
              option("baud", "BAUD", ValueType::U32, "Baud rate. Falls back to config."),
              flag("json", "Print the full structured-facts JSON."),
          },
          {}, false};
}

namespace {

ArgDef elf_option() {
  return option("elf", "PATH", ValueType::Text, "Path to a built .elf (defaults to the last build).");
}
ArgDef board_option() {
  return option("board", "FQBN", ValueType::Text, "Board id/FQBN to derive the chip family.");
}
ArgDef interface_option() {
  return option("interface", "CFG", ValueType::Text, "OpenOCD interface cfg for an external JTAG probe.");
}

}  // namespace

CommandDef debug_command() {
  CommandDef check{"check", "Report the OpenOCD/GDB binaries, chip, and ELF zav would use — no hardware.",
                    {board_option()}, {}, false};
  CommandDef start{"start", "Start a debug session and enter an interactive prompt.",
                    {elf_option(), board_option(), interface_option()}, {}, false};
  return {"debug", "Live on-chip debugging (OpenOCD + GDB); bare `zav debug` starts a session.",
          {elf_option(), board_option(), interface_option()}, {std::move(check), std::move(start)}, false};
}

CommandDef policy_command() {
  CommandDef clear{"clear", "Delete ~/.zav/policy.json — the bench forgets everything it learned.",
                    {flag("yes", "Skip the confirmation prompt.")}, {}, false};
  return {"policy", "Show the learned bench policy graph (local POAD-MDP layer).",
          {flag("json", "Print the raw graph JSON.")}, {std::move(clear)}, false};
}

}  // namespace zav
