/*
 * Runs zav monitor for two seconds against an emulated Uno running a serial hello sketch. It
 * checks the port and baud banner on stderr and the sketch's output on stdout: a ready line
 * followed by numbered tick lines, the last one possibly cut short.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "support/emulated_uno.h"
#include "support/zav_bench.h"

namespace zav::test {

namespace {

// Splits on newlines. A last line without a newline is kept, and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(EmulatedUno, MonitorPrintsTheSketchOutput) {
  ZavBench bench;
  bench.env["ZAV_NO_NUDGE"] = "1";
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  auto elf = build_uno_sketch(fixtures_dir() / "avr" / "serial_hello" / "serial_hello.ino", bench.tmp() / "build");
  EmulatedUno uno(elf, bench.tmp());

  ProcessResult r = bench.run({"monitor", "--port", uno.port().string(), "--timeout", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The monitor's stderr names the port and the 9600 baud rate it opened.
  EXPECT_NE(r.err.find("  " + uno.port().string() + "  @  9600 baud\n"), std::string::npos) << r.err;

  auto lines = split_lines(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "zav emulated uno ready");
  // Every line in order; the last may be cut short where the monitor stopped.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string expected = "tick " + std::to_string(i - 1);
    if (i + 1 == lines.size()) {
      // The last line is compared only against as many leading characters as it actually has.
      EXPECT_EQ(expected.substr(0, lines[i].size()), lines[i]);
    } else {
      EXPECT_EQ(lines[i], expected);
    }
  }
}

}  // namespace zav::test
