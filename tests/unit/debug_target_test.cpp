/*
 * Tests how the debug tools choose a target. This covers the chip, taken from the board name,
 * build target or default FQBN, and the OpenOCD arguments for that chip and probe. It also covers
 * which openocd and gdb binaries are picked, which firmware ELF is loaded, and which attached
 * board is used. Every test builds a DebugLookup over its own temporary folders, so packages,
 * build areas and boards come only from what the test writes. Argument lists that name stock
 * OpenOCD scripts are also read by the installed openocd, to prove those script files exist.
 */
#include "tools/debug/debug_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "mcp_server/adapters/debug_words.h"
#include "platform/process.h"
#include "support/process_runner.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav::tools {
namespace {
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A lookup over folders of the test's own, with no attached board.
struct Lookup {
  // Owns the temporary folder that every path in the lookup points into, so each test starts with
  // empty areas.
  test::TempDir dir;
  DebugLookup lookup;
  Lookup() {
    lookup.packages_dir = dir.path() / "packages";
    lookup.pio_area = dir.path() / "zav_pio";
    lookup.sketch_area = dir.path() / "zav_sketch";
    // Replaces board detection, so a board plugged into the machine cannot change the chip or
    // board that gets chosen.
    lookup.attached_boards = [] { return std::vector<DetectedBoard>{}; };
  }
};

// The board name outranks the default FQBN: "esp32-c3" beats an esp32s3 FQBN. A missing, empty or
// unrecognized name falls to esp32. "disco_f407vg" alone also gives esp32, but as the build target
// behind a bare "stm32" board it narrows the family to stm32f4.
TEST(DebugTarget, ChipFromBoardNames) {
  struct Case {
    std::optional<std::string> board;
    std::string build_target;
    std::optional<std::string> fqbn;
    std::string chip;
  } cases[] = {
      {"NUCLEO-F401RE", "", {}, "stm32f4"},
      {"bluepill_f103c8", "", {}, "stm32f1"},
      {"nucleo-h743zi", "", {}, "stm32h7"},
      {"STM32F103C8", "", {}, "stm32f1"},
      {"nucleo", "", {}, "stm32"},
      {"disco_f407vg", "", {}, "esp32"},
      {"stm32", "disco_f407vg", {}, "stm32f4"},
      {"esp32-c3-devkitm-1", "", {}, "esp32c3"},
      {"esp32:esp32:esp32s3", "", {}, "esp32s3"},
      {"esp32dev", "", {}, "esp32"},
      {"esp32-c3", "", "esp32:esp32:esp32s3", "esp32c3"},
      {{}, "", {}, "esp32"},
      {{}, "esp32-s2-saola", {}, "esp32s2"},
      {{}, "", "esp32:esp32:esp32c6", "esp32c6"},
      {"", "", {}, "esp32"},
      // The wireless families carry a letter, not a digit, after the w.
      {"nucleo_wl55jc", "", {}, "stm32wl"},
      {"STM32WB55RG", "", {}, "stm32wb"},
  };
  for (const auto& c : cases) {
    // A fresh Lookup for each row keeps one row's build target and FQBN from leaking into the
    // next.
    Lookup l;
    l.lookup.build_target = c.build_target;
    l.lookup.default_fqbn = c.fqbn;
    EXPECT_EQ(select_debug_chip(l.lookup, c.board), c.chip) << c.board.value_or("(none)") << " " << c.build_target;
  }
}

// Whose scripts hold the files a row names: OpenOCD's own, those only
// Espressif's OpenOCD ships, or none (the user's own file, or no arguments).
enum class Scripts { openocd, espressif, none };

// What OpenOCD says when it reads `args` and stops before it looks for a
// probe; a file it does not have is named in an "Error: Can't find" line.
std::string openocd_reading(const fs::path& openocd, const Args& args) {
  std::vector<std::string> argv{openocd.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The trailing shutdown command makes openocd exit once its config files are read, so the run
  // ends without any hardware.
  argv.insert(argv.end(), {"-c", "shutdown"});
  test::ProcessOptions options;
  // A fixed, minimal PATH keeps the caller's own environment out of the result.
  options.env = {{"PATH", "/usr/bin:/bin"}};
  // A hung openocd becomes the text "<timed out>". That text fails both searches in the caller
  // instead of stalling the suite.
  options.timeout = std::chrono::seconds(60);
  test::ProcessResult read = test::run_process(argv, options);
  // Both streams are joined, so the caller's searches find a message whichever stream carried it.
  return read.timed_out ? "<timed out>" : read.out + read.err;
}

// For each chip, probe and set of configured settings, this checks either the exact argument list
// or the exact error text. Rows backed by stock OpenOCD scripts are then read by the real openocd.
TEST(DebugTarget, OpenOcdArguments) {
  std::optional<fs::path> openocd = platform::find_executable("openocd");
  // The test stops here if no openocd is installed, because the file-name checks need the real
  // script tree.
  ASSERT_TRUE(openocd) << "the OpenOCD file names are checked against the real one: install Debian's openocd";
  struct Case {
    std::string chip;
    // This names a file under interface/, so "ftdi/esp32_devkitj_v1" becomes
    // "interface/ftdi/esp32_devkitj_v1.cfg". When it is absent, the STM32 rows get stlink.
    std::optional<std::string> interface;
    // The configured probe is used only when no interface is passed: a passed cmsis-dap beats a
    // configured jlink.
    std::optional<std::string> configured_interface;
    // A configured cfg replaces every derived argument, even when an interface is passed. It also
    // makes a bare "stm32" or an esp32s2 succeed where they otherwise fail.
    std::optional<std::string> openocd_config;
    Args args;
    // Empty for rows expected to succeed; otherwise, the exact message debug_setup_text renders.
    std::string error;
    Scripts scripts;
  } cases[] = {
      {"stm32f4", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32f4x.cfg"}, "", Scripts::openocd},
      {"stm32l1", "cmsis-dap", {}, {}, {"-f", "interface/cmsis-dap.cfg", "-f", "target/stm32l1.cfg"}, "",
       Scripts::openocd},
      {"stm32wl", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32wlx.cfg"}, "", Scripts::openocd},
      {"stm32f4", {}, "jlink", {}, {"-f", "interface/jlink.cfg", "-f", "target/stm32f4x.cfg"}, "", Scripts::openocd},
      {"stm32f4", "cmsis-dap", "jlink", {}, {"-f", "interface/cmsis-dap.cfg", "-f", "target/stm32f4x.cfg"}, "",
       Scripts::openocd},
      // Every other STM32 family.
      {"stm32f0", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32f0x.cfg"}, "", Scripts::openocd},
      {"stm32f1", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32f1x.cfg"}, "", Scripts::openocd},
      {"stm32f2", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32f2x.cfg"}, "", Scripts::openocd},
      {"stm32f3", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32f3x.cfg"}, "", Scripts::openocd},
      {"stm32f7", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32f7x.cfg"}, "", Scripts::openocd},
      {"stm32g0", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32g0x.cfg"}, "", Scripts::openocd},
      {"stm32g4", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32g4x.cfg"}, "", Scripts::openocd},
      {"stm32h7", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32h7x.cfg"}, "", Scripts::openocd},
      {"stm32l0", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32l0.cfg"}, "", Scripts::openocd},
      {"stm32l4", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32l4x.cfg"}, "", Scripts::openocd},
      {"stm32l5", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32l5x.cfg"}, "", Scripts::openocd},
      {"stm32u5", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32u5x.cfg"}, "", Scripts::openocd},
      {"stm32wb", {}, {}, {}, {"-f", "interface/stlink.cfg", "-f", "target/stm32wbx.cfg"}, "", Scripts::openocd},
      {"esp32c6", {}, {}, {}, {"-f", "board/esp32c6-builtin.cfg"}, "", Scripts::espressif},
      {"esp32", "ftdi/esp32_devkitj_v1", {}, {}, {"-f", "interface/ftdi/esp32_devkitj_v1.cfg", "-f", "target/esp32.cfg"},
       "", Scripts::openocd},
      {"stm32", {}, {}, "board/my.cfg", {"-f", "board/my.cfg"}, "", Scripts::none},
      {"esp32s2", "x", {}, "board/my.cfg", {"-f", "board/my.cfg"}, "", Scripts::none},
      {"stm32", {}, {}, {}, {},
       "unknown STM32 family for stm32 — set debug.openocd_config to the OpenOCD target cfg (e.g. 'target/stm32f4x.cfg')",
       Scripts::none},
      {"stm32x9", {}, {}, {}, {},
       "unknown STM32 family for stm32x9 — set debug.openocd_config to the OpenOCD target cfg (e.g. 'target/stm32f4x.cfg')",
       Scripts::none},
      {"esp32s2", {}, {}, {}, {},
       "esp32s2 has no built-in USB-JTAG — connect an external probe and pass interface= (e.g. "
       "interface='ftdi/esp32_devkitj_v1'), or set debug.openocd_config",
       Scripts::none},
  };
  for (const auto& c : cases) {
    Lookup l;
    l.lookup.debug.interface = c.configured_interface;
    l.lookup.debug.openocd_config = c.openocd_config;
    auto args = select_openocd_target(l.lookup, c.chip, c.interface);
    if (c.error.empty()) {
      // An unexpected failure prints its own message in the assertion output.
      ASSERT_TRUE(args.ok()) << c.chip << ": " << mcp::debug_setup_text(args.error());
      EXPECT_EQ(*args, c.args) << c.chip;
    } else {
      ASSERT_FALSE(args.ok()) << c.chip;
      // Every refusal in the table names the chip as its subject and is invalid input, unlike the
      // missing-ELF case further on.
      EXPECT_EQ(args.error().subject, c.chip);
      EXPECT_EQ(args.error().error_kind(), ErrorKind::invalid_input);
      EXPECT_EQ(mcp::debug_setup_text(args.error()), c.error);
    }
    // The board-builtin files are Espressif's: Debian's OpenOCD has none of them.
    if (c.scripts != Scripts::openocd) continue;
    std::string said = openocd_reading(*openocd, c.args);
    // Both conditions are required. An openocd that fails for some other reason before reaching
    // shutdown also fails the row.
    EXPECT_EQ(said.find("Error: Can't find"), std::string::npos) << c.chip << "\n" << said;
    EXPECT_NE(said.find("shutdown command invoked"), std::string::npos) << c.chip << "\n" << said;
  }
}

// With no openocd on PATH, the package folders are searched and the chip decides which one wins:
// stm32g0 takes tool-openocd, esp32s3 takes tool-openocd-esp32. A configured openocd_path is used
// only when that file exists.
TEST(DebugTarget, OpenOcdPackageOrderDependsOnChip) {
  Lookup l;
  for (const char* package : {"tool-openocd", "tool-openocd-esp32"})
    test::write_script(l.lookup.packages_dir / package / "bin" / "openocd", "#!/bin/sh\n");
  test::ScopedEnv env;
  // PATH names a folder that is never created, so only the package folders can supply an openocd.
  env.set("PATH", (l.dir.path() / "nothing").string());
  EXPECT_EQ(find_openocd(l.lookup, "stm32g0"), (l.lookup.packages_dir / "tool-openocd" / "bin" / "openocd").string());
  EXPECT_EQ(find_openocd(l.lookup, "esp32s3"),
            (l.lookup.packages_dir / "tool-openocd-esp32" / "bin" / "openocd").string());
  l.lookup.debug.openocd_path = "/no/such/openocd";  // passed over without a word
  EXPECT_EQ(find_openocd(l.lookup, "esp32s3"),
            (l.lookup.packages_dir / "tool-openocd-esp32" / "bin" / "openocd").string());
  test::write_script(l.dir.path() / "my-openocd", "#!/bin/sh\n");
  l.lookup.debug.openocd_path = (l.dir.path() / "my-openocd").string();
  EXPECT_EQ(find_openocd(l.lookup, "esp32s3"), l.lookup.debug.openocd_path);
}

// A "." in PATH must not reach the current folder. With the working directory set to the folder
// holding both scripts, nothing is found; naming that folder in PATH finds both.
TEST(DebugTarget, ToolsOnPathOnlyNeverTheWorkingDirectory) {
  Lookup l;
  fs::path bin = l.dir.path() / "bin";
  test::write_script(bin / "openocd", "#!/bin/sh\n");
  test::write_script(bin / "arm-none-eabi-gdb", "#!/bin/sh\n");
  test::ScopedEnv env;
  env.set("PATH", ".:" + (l.dir.path() / "empty").string());
  fs::path old = fs::current_path();
  fs::current_path(bin);
  EXPECT_EQ(find_openocd(l.lookup, "stm32f4"), std::nullopt);
  EXPECT_EQ(find_gdb(l.lookup, "stm32f4"), std::nullopt);
  // Restores the working directory before the PATH checks, so the rest of the run sees the
  // original folder.
  fs::current_path(old);
  env.set("PATH", bin.string());
  EXPECT_EQ(find_openocd(l.lookup, "stm32f4"), (bin / "openocd").string());
  EXPECT_EQ(find_gdb(l.lookup, "stm32f4"), (bin / "arm-none-eabi-gdb").string());
  // esp32c3 does not accept arm-none-eabi-gdb, so the same PATH gives it nothing.
  EXPECT_EQ(find_gdb(l.lookup, "esp32c3"), std::nullopt);
}

// gdb is searched for in the bin folders of toolchain-* packages, with a name carrying the chip's
// own name preferred. ".exe" files count; "-py" files do not.
TEST(DebugTarget, GdbFromToolchainPackagesByCandidateOrder) {
  Lookup l;
  fs::path xtensa = l.lookup.packages_dir / "toolchain-xtensa-esp32s3" / "bin";
  fs::path arm = l.lookup.packages_dir / "toolchain-gccarmnoneeabi" / "bin";
  test::write_script(xtensa / "xtensa-esp-elf-gdb", "");
  test::write_script(xtensa / "xtensa-esp32s3-elf-gdb.exe", "");
  test::write_script(arm / "arm-none-eabi-gdb-py.exe", "");
  test::write_script(l.lookup.packages_dir / "other" / "bin" / "riscv32-esp-elf-gdb", "");
  test::ScopedEnv env;
  env.set("PATH", (l.dir.path() / "empty").string());
  // The chip's own name comes first, whatever the listing order.
  EXPECT_EQ(find_gdb(l.lookup, "esp32s3"), (xtensa / "xtensa-esp32s3-elf-gdb.exe").string());
  // For plain esp32, the esp32s3-named file is passed over and the generic xtensa-esp-elf-gdb is
  // chosen.
  EXPECT_EQ(find_gdb(l.lookup, "esp32"), (xtensa / "xtensa-esp-elf-gdb").string());
  EXPECT_EQ(find_gdb(l.lookup, "stm32f4"), std::nullopt);  // "-py" is not a gdb
  EXPECT_EQ(find_gdb(l.lookup, "esp32c3"), std::nullopt);  // not in a toolchain- package
}

// With no path passed, or an empty one, an ELF is searched for. An explicit path is returned as
// given if it exists, and reported as missing if not.
TEST(DebugTarget, FirmwareElf) {
  Lookup l;
  auto none = find_firmware_elf(l.lookup, std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, DebugSetupFailure::Kind::no_elf_built);
  EXPECT_EQ(mcp::debug_setup_text(none.error()),
            "No firmware ELF found — compile first (`zav compile <sketch>`), or pass elf= with a path to a built .elf");

  // With only the sketch build present, its sketch.ino.elf is the answer.
  test::write_file(*l.lookup.sketch_area / "build" / "sketch.ino.elf", "elf");
  EXPECT_EQ(find_firmware_elf(l.lookup, std::nullopt).value(), *l.lookup.sketch_area / "build" / "sketch.ino.elf");
  EXPECT_EQ(find_firmware_elf(l.lookup, "").value(), *l.lookup.sketch_area / "build" / "sketch.ino.elf");

  fs::path older = *l.lookup.pio_area / "a" / ".pio" / "build" / "esp32" / "firmware.elf";
  fs::path newer = *l.lookup.pio_area / "b" / "deep" / "er" / "firmware.elf";
  test::write_file(older, "old");
  test::write_file(newer, "new");
  // Times are set explicitly, two hours and one hour back, so the order does not depend on how
  // quickly the writes ran.
  fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(newer, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Once the pio area holds firmware.elf files, one of them wins over the freshly written sketch
  // ELF, at any folder depth.
  EXPECT_EQ(find_firmware_elf(l.lookup, std::nullopt).value(), newer);
  // Touching the older file flips the choice, which shows the pick follows modification time
  // rather than path or depth.
  fs::last_write_time(older, fs::file_time_type::clock::now());
  EXPECT_EQ(find_firmware_elf(l.lookup, std::nullopt).value(), older);

  auto missing = find_firmware_elf(l.lookup, "/no/such/fw.elf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, DebugSetupFailure::Kind::elf_missing);
  EXPECT_EQ(missing.error().subject, "/no/such/fw.elf");
  // A missing explicit ELF maps to not_found, unlike the chip refusals above, which are
  // invalid_input.
  EXPECT_EQ(mcp::debug_setup_error(missing.error()).kind(), ErrorKind::not_found);
  EXPECT_EQ(mcp::debug_setup_text(missing.error()), "ELF not found: /no/such/fw.elf");
  EXPECT_EQ(find_firmware_elf(l.lookup, newer.string()).value(), newer);
}

// Boards are taken in list order. From each, the last field is used, or the FQBN when that field
// is empty; the first board has neither and is skipped. An empty list gives nullopt.
TEST(DebugTarget, AttachedBoardTakesTheFirstNamedField) {
  Lookup l;
  l.lookup.attached_boards = [] {
    return std::vector<DetectedBoard>{
        {"/dev/ttyACM9", "", "", "0000", "0000", std::nullopt},
        {"/dev/ttyACM0", "Nucleo", "STMicroelectronics:stm32:Nucleo_64", "0483", "374b", "nucleo_f401re"},
    };
  };
  EXPECT_EQ(find_attached_board(l.lookup), "nucleo_f401re");
  l.lookup.attached_boards = [] {
    return std::vector<DetectedBoard>{{"/dev/ttyUSB0", "ESP32 Dev", "esp32:esp32:esp32", "10c4", "ea60", ""}};
  };
  EXPECT_EQ(find_attached_board(l.lookup), "esp32:esp32:esp32");
  l.lookup.attached_boards = [] { return std::vector<DetectedBoard>{}; };
  EXPECT_EQ(find_attached_board(l.lookup), std::nullopt);
}

}  // namespace
}  // namespace zav::tools
