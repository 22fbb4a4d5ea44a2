// Throughput of the local crash classifier on a large serial log (ordinary
// logging with a panic near the end) beside a plain scan of the same bytes
// (counting line ends), at several sizes, to show its cost grows linearly.
// Then the whole command, `zav diagnose --serial - --json` with the log file
// on standard input, beside a plain read of the same file (`cat` to the null
// device): CPU time and peak memory of each process, measured in one run.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/crash/crash_report.h"
#include "timing.h"

namespace {

using zav::bench::best_seconds;


const char* kPanic =
    "Guru Meditation Error: Core  1 panic'ed (LoadProhibited). Exception was unhandled.\n\n"
    "Core  1 register dump:\n"
    "PC      : 0x400d1f3a  PS      : 0x00060a30  A0      : 0x800d2c91  A1      : 0x3ffb2250  \n"
    "A2      : 0x00000000  A3      : 0x3ffc1b6c  A4      : 0x00000001  A5      : 0x3ffb2280  \n"
    "A14     : 0x00000000  A15     : 0x00000000  SAR     : 0x0000000a  EXCCAUSE: 0x0000001c  \n"
    "EXCVADDR: 0x00000008  LBEG    : 0x40089d7d  LEND    : 0x40089d8d  LCOUNT  : 0xfffffffe  \n\n\n"
    "Backtrace: 0x400d1f37:0x3ffb2250 0x400d2c8e:0x3ffb2270 0x400d6a1d:0x3ffb2290\n\n"
    "ELF file SHA256: 3f1c0b7d9a2e4c55\n\nRebooting...\n";

std::string large_log(size_t bytes) {
  std::string text;
  text.reserve(bytes + 1024);
  for (unsigned tick = 0; text.size() < bytes; ++tick)
    text += "I (" + std::to_string(tick) + ") sensor: temp=21.5 hum=40 pressure=1013 task=loopTask core=1\n";
  text += kPanic;
  text += "ets Jun  8 2016 00:22:57\nrst:0xc (SW_CPU_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\n";
  return text;
}

struct ProcessCost {
  double cpu_seconds = 0;
  double peak_mb = 0;
};

// Runs `argv` with `input` on standard input and its output on the null device.
ProcessCost run_on_file(const std::vector<std::string>& argv, const std::string& input) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(input.c_str(), O_RDONLY), out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss / 1024.0};
}

// The cheaper of `rounds` runs: the least disturbed by other work on the machine.
ProcessCost best_run(const std::vector<std::string>& argv, const std::string& input, int rounds) {
  ProcessCost best{1e30, 0};
  for (int i = 0; i < rounds; ++i) {
    ProcessCost cost = run_on_file(argv, input);
    if (cost.cpu_seconds < best.cpu_seconds) best = cost;
  }
  return best;
}

void end_to_end(const std::vector<size_t>& sizes_mb) {
  std::string zav = (std::filesystem::canonical("/proc/self/exe").parent_path() / "zav").string();
  char folder[] = "/tmp/zav-bench-diagnose-XXXXXX";
  if (!::mkdtemp(folder)) std::exit(1);
  ::setenv("ZAV_CONFIG_DIR", folder, 1);
  ::setenv("ZAV_NO_NUDGE", "1", 1);
  ::setenv("ZAV_NO_AUTO_UPDATE", "1", 1);
  std::string path = std::string(folder) + "/serial.log";
  std::printf("\nwhole command, CPU time (user + system), best of 3\n");
  std::printf("%8s %14s %14s %8s %16s\n", "size MB", "read MB/s", "diagnose MB/s", "ratio", "peak / input");
  for (size_t mb : sizes_mb) {
    std::string log = large_log(mb << 20);
    std::ofstream(path, std::ios::binary).write(log.data(), static_cast<std::streamsize>(log.size()));
    double megabytes = static_cast<double>(log.size()) / (1 << 20);
    log = std::string();
    ProcessCost read = best_run({"/bin/cat"}, path, 3);
    ProcessCost diagnose = best_run({zav, "diagnose", "--serial", "-", "--json"}, path, 3);
    std::printf("%8.1f %14.1f %14.1f %8.1f %16.2f\n", megabytes, megabytes / read.cpu_seconds,
                megabytes / diagnose.cpu_seconds, diagnose.cpu_seconds / read.cpu_seconds, diagnose.peak_mb / megabytes);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  size_t largest_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  if (largest_mb < 4) largest_mb = 64;
  std::vector<size_t> sizes_mb;
  for (size_t mb = largest_mb / 4; mb <= largest_mb; mb *= 2) sizes_mb.push_back(mb);
  std::printf("%8s %14s %14s %8s %14s\n", "size MB", "scan MB/s", "classify MB/s", "ratio", "classify ms/MB");
  for (size_t mb : sizes_mb) {
    std::string log = large_log(mb << 20);
    double megabytes = static_cast<double>(log.size()) / (1 << 20);
    size_t lines = 0;
    double scan = best_seconds([&] { lines = std::count(log.begin(), log.end(), '\n'); }, 5);
    bool found = false;
    double classify = best_seconds(
        [&] {
          auto report = zav::tools::diagnose_crash_log(log);
          found = report.ok() && std::string(report.diagnosis->classification.crash_class) == "null_deref";
        },
        3);
    if (!found || lines == 0) {
      std::fprintf(stderr, "the panic at the end of the log was not classified\n");
      return 1;
    }
    std::printf("%8.1f %14.1f %14.1f %8.1f %14.3f\n", megabytes, megabytes / scan, megabytes / classify,
                scan > 0 ? classify / scan : 0.0, classify * 1000 / megabytes);
  }
  end_to_end(sizes_mb);
  return 0;
}
