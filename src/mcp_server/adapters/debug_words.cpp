/*
 * Turns each kind of failure to set up a debug session into a text that names the fix, such as a
 * missing OpenOCD, GDB or ELF, an unknown STM32 family or no built-in JTAG. debug_setup_error
 * wraps that same text in an Error that keeps the failure's own kind.
 */
#include "mcp_server/adapters/debug_words.h"

#include <fmt/format.h>

namespace zav::mcp {

std::string debug_setup_text(const tools::DebugSetupFailure& failure) {
  using Kind = tools::DebugSetupFailure::Kind;
  const std::string& subject = failure.subject;
  switch (failure.kind) {
    case Kind::openocd_missing:
      return "OpenOCD not found — install it via PlatformIO (`pio pkg install -g -t platformio/tool-openocd`) or put "
             "`openocd` on PATH";
    case Kind::gdb_missing:
      // The toolchain named depends on is_arm_chip of the subject: Arm GNU for an Arm chip,
      // Espressif otherwise.
      return fmt::format(
          "GDB for {} not found — install the {} toolchain via PlatformIO (build once for this board) or put the gdb "
          "on PATH",
          subject, tools::is_arm_chip(subject) ? "Arm GNU (gccarmnoneeabi)" : "Espressif");
    case Kind::elf_missing: return "ELF not found: " + subject;
    case Kind::no_elf_built:
      return "No firmware ELF found — compile first (`zav compile <sketch>`), or pass elf= with a path to a built .elf";
    case Kind::unknown_stm32_family:
      return fmt::format(
          "unknown STM32 family for {} — set debug.openocd_config to the OpenOCD target cfg (e.g. "
          "'target/stm32f4x.cfg')",
          subject);
    case Kind::no_builtin_jtag:
      return fmt::format(
          "{} has no built-in USB-JTAG — connect an external probe and pass interface= (e.g. "
          "interface='ftdi/esp32_devkitj_v1'), or set debug.openocd_config",
          subject);
  }
  // A kind outside the cases above gives empty text.
  return {};
}

Error debug_setup_error(const tools::DebugSetupFailure& failure) {
  return Error(failure.error_kind(), debug_setup_text(failure));
}

}  // namespace zav::mcp
