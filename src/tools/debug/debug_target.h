#pragma once
// Choosing what a debug session uses: the chip, the OpenOCD and GDB
// executables, the firmware ELF and OpenOCD's target arguments. Lookups in the
// configuration, the attached boards and the file system only; nothing here
// starts a process or touches a board.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config_snapshot.h"
#include "tools/boards/boards.h"
#include "tools/build/sketch_files.h"  // path_text

namespace zav::tools {

// Everything the selection reads, gathered once per command or tool call.
struct DebugLookup {
  DebugConfig debug;                        // all absent when config.json cannot be read
  std::string build_target;                 // the resolved build target, maybe empty
  std::optional<std::string> default_fqbn;  // the default device's FQBN
  std::filesystem::path packages_dir;       // PlatformIO's packages folder
  // The work folders; none when the private temporary folder is unusable.
  std::optional<std::filesystem::path> pio_area;     // the PlatformIO work folder
  std::optional<std::filesystem::path> sketch_area;  // the sketch work folder
  std::function<std::vector<DetectedBoard>()> attached_boards = [] { return detect_usb_boards(); };
  uint16_t gdb_port = kDefaultGdbPort;  // the snapshot's
};

DebugLookup read_debug_lookup(const ConfigSnapshot& snapshot);

// Why a debug session cannot be set up, with what names the cause; the
// command and the tool adapters phrase it.
struct DebugSetupFailure {
  enum class Kind {
    openocd_missing,       // none configured, in PlatformIO's packages or on PATH
    gdb_missing,           // no GDB for the chip
    elf_missing,           // the ELF asked for is not there
    no_elf_built,          // none asked for and no build left one
    unknown_stm32_family,  // no OpenOCD target for the chip
    no_builtin_jtag,       // the chip needs an external probe
  };
  Kind kind;
  std::string subject;  // the chip, or the ELF path asked for; empty for openocd_missing and no_elf_built

  ErrorKind error_kind() const;
};

// PlatformIO's packages folder: ~/.platformio/packages ("./.platformio/packages"
// without a profile folder).
std::filesystem::path platformio_packages_dir();

bool is_arm_chip(const std::string& chip);

std::string select_debug_chip(const DebugLookup& lookup, const std::optional<std::string>& board);
std::optional<std::string> find_attached_board(const DebugLookup& lookup);
std::optional<std::string> find_openocd(const DebugLookup& lookup, const std::string& chip);
std::optional<std::string> find_gdb(const DebugLookup& lookup, const std::string& chip);
Result<std::filesystem::path, DebugSetupFailure> find_firmware_elf(const DebugLookup& lookup,
                                                                   const std::optional<std::string>& elf);
Result<std::vector<std::string>, DebugSetupFailure> select_openocd_target(const DebugLookup& lookup,
                                                                          const std::string& chip,
                                                                          const std::optional<std::string>& interface);

}  // namespace zav::tools
