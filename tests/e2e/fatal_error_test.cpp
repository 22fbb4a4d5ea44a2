// A fault that escapes the program's own handling ends the real binary with
// exit status 101 and one line on standard error.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/zav_bench.h"

namespace zav::test {
namespace {

// Kibibytes of memory and swap on this machine, from /proc/meminfo.
uint64_t memory_and_swap_kib() {
  std::ifstream in("/proc/meminfo");
  uint64_t total = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kib = 0;
    fields >> key >> kib;
    if (key == "MemTotal:" || key == "SwapTotal:") total += kib;
  }
  return total;
}

std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(FatalError, AThreadThatCannotStartEndsTheServerWith101) {
  // A new thread's stack is as large as the stack limit; one far beyond the
  // machine's memory cannot be reserved, so the server's first thread fails
  // to start, as on a machine that has run out of memory.
  if (read_first_line("/proc/sys/vm/overcommit_memory") == "1")
    GTEST_SKIP() << "memory is overcommitted without limit here: every reservation succeeds";
  ZavBench bench;
  uint64_t stack_bytes = memory_and_swap_kib() * 1024 * 4;
  ProcessOptions options;
  options.env = bench.env;
  ProcessResult r = run_process({"/usr/bin/prlimit", "--stack=" + std::to_string(stack_bytes), "--",
                                 zav_binary().string(), "mcp", "--port", "0"},
                                options);
  EXPECT_EQ(r.status, 101) << r.out << r.err;
  EXPECT_EQ(r.err, "zav: fatal error: thread: Resource temporarily unavailable [system:11]\n");
}

}  // namespace
}  // namespace zav::test
