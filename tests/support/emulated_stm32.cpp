/*
 * Builds the STM32 test firmware with the Arm cross compiler, names the fixture files and the GDB
 * that the debug tests use, and scans /proc for processes. All scans read proc files through one
 * helper that reports failure, so a process that vanishes mid-scan is skipped and does not abort
 * the scan. processes_mentioning matches command lines and leaves out zombies. child_processes
 * matches the PPid line against this process's id. no_process_mentions polls the first of these
 * for up to 30 seconds.
 */
#include "support/emulated_stm32.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/process_runner.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path build_stm32_firmware(const fs::path& out_dir) {
  fs::create_directories(out_dir);
  fs::path src = fixtures_dir() / "stm32";
  fs::path elf = out_dir / "fw.elf";
  ProcessOptions options;
  // A fixed environment keeps the build from depending on the test's own environment.
  options.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  options.timeout = 120s;
  // -ffreestanding and -nostdlib with the fixture's linker script mean the firmware supplies its
  // own startup code and memory layout; -O0 -g3 keeps full debug information, macros included.
  ProcessResult r = run_process({"/usr/bin/arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-O0", "-g3", "-ffreestanding",
                                 "-nostdlib", "-T", (src / "fw.ld").string(), (src / "fw.c").string(), "-o",
                                 elf.string()},
                                options);
  if (r.status != 0) throw std::runtime_error("firmware build failed:\n" + r.out + r.err);
  return elf;
}

fs::path openocd_standin() { return fixtures_dir() / "stm32" / "openocd-standin"; }

fs::path real_openocd_config() { return fixtures_dir() / "stm32" / "real-openocd-own-ports.cfg"; }

fs::path multiarch_gdb() { return "/usr/bin/gdb-multiarch"; }

namespace {

bool read_proc_file(const fs::path& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  // A read loop that ends with 0 reached end of file; a read error, such as ESRCH from a process
  // that just ended, makes the helper return false.
  return got == 0;
}

}  // namespace

std::vector<int> processes_mentioning(const std::string& marker) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    // Only all-digit entries are processes; entries such as "self" or "meminfo" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while its cmdline is read fails the read (ESRCH);
    // the stream would throw, so it is read with plain calls and counts as gone.
    std::string cmdline;
    if (!read_proc_file(entry.path() / "cmdline", cmdline)) continue;
    // cmdline separates arguments with NUL bytes, which find treats as ordinary characters.
    if (cmdline.find(marker) == std::string::npos) continue;
    std::string status;
    if (!read_proc_file(entry.path() / "status", status)) continue;
    size_t state = status.find("\nState:");
    // The process counts as a zombie when a 'Z' appears on the State line before its end, as in
    // "State:\tZ (zombie)".
    bool zombie = state != std::string::npos && status.find('Z', state) < status.find('\n', state + 1);
    if (!zombie) pids.push_back(std::stoi(name));
  }
  return pids;
}

std::vector<int> child_processes() {
  std::vector<int> pids;
  std::error_code ec;
  std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string status;
    if (!read_proc_file(entry.path() / "status", status)) continue;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("PPid:") && line.substr(line.find_first_not_of(" \t", 5)) == me)
        pids.push_back(std::stoi(entry.path().filename().string()));
  }
  return pids;
}

bool no_process_mentions(const std::string& marker) {
  // 600 looks 50 ms apart give about 30 seconds.
  for (int i = 0; i < 600; ++i) {
    if (processes_mentioning(marker).empty()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace zav::test
