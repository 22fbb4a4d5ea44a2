#pragma once
// An STM32 on the bench without a probe: a small firmware built with
// arm-none-eabi-gcc, served by a stand-in `openocd` that runs it in
// qemu-system-arm with a GDB server, and a look into /proc for processes a
// test must not leave behind.

#include <filesystem>
#include <string>
#include <vector>

namespace zav::test {

// Builds tests/fixtures/stm32/fw.c into `out_dir`/fw.elf; throws when the build fails.
std::filesystem::path build_stm32_firmware(const std::filesystem::path& out_dir);

// The stand-in OpenOCD script.
std::filesystem::path openocd_standin();

// The `debug.openocd_config` for the real OpenOCD without a probe: what zav
// would pick for the bench's board, minus the TCL and telnet servers, whose
// fixed ports two OpenOCDs at once would both want.
std::filesystem::path real_openocd_config();

// The GDB that debugs Arm targets here.
std::filesystem::path multiarch_gdb();

// Ids of this user's processes whose command line contains `marker`.
std::vector<int> processes_mentioning(const std::string& marker);

// Ids of this process's children that have not been reaped.
std::vector<int> child_processes();

// Waits (up to a generous limit) until no process mentions `marker`; true then.
bool no_process_mentions(const std::string& marker);

}  // namespace zav::test
