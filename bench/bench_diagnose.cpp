// Throughput of the local crash classifier, the library call that the
// command and the tool make, on a large serial log (ordinary logging with a
// panic near the end) beside a plain scan of the same bytes (counting line
// ends), at several sizes, to show its cost grows linearly.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
  return 0;
}
