#include <gtest/gtest.h>

#include <thread>

#include "support/pty_pair.h"
#include "support/zav_bench.h"

namespace zav::test {

namespace {

// No nudge and no update check after the command: only the monitor speaks.
struct QuietBench : ZavBench {
  QuietBench() {
    env["ZAV_NO_NUDGE"] = "1";
    env["ZAV_NO_AUTO_UPDATE"] = "1";
  }
};

}  // namespace

TEST(MonitorCommand, WithoutPortOrConfigurationItFails) {
  QuietBench bench;
  ProcessResult r = bench.run({"monitor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: No port specified and no default port in config. Run `zav init` or pass --port explicitly.\n");
  EXPECT_EQ(r.out, "");
}

TEST(MonitorCommand, PrintsLinesOnStandardOutputAndTheHeaderOnStandardError) {
  QuietBench bench;
  PtyPair board;
  board.send("hello from the bench\r\nsecond line\nno ending");
  ProcessResult r = bench.run({"monitor", "--port", board.port(), "--baud", "115200", "--timeout", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello from the bench\nsecond line\nno ending\n");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "zav monitor  \u2014  Ctrl+C to exit\n");
  EXPECT_NE(r.err.find("  " + board.port() + "  @  115200 baud\n"), std::string::npos) << r.err;
}

TEST(MonitorCommand, UnusableTimeoutsAreRefusedBeforeThePortIsOpened) {
  QuietBench bench;
  PtyPair board;
  for (std::string timeout : {"nan", "-1", "1e300"}) {
    ProcessResult r = bench.run({"monitor", "--port", board.port(), "--timeout=" + timeout});
    EXPECT_EQ(r.status, 1) << timeout;
    EXPECT_NE(r.err.find("error: --timeout must be a number of seconds from 0 to 1000000000"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Ctrl+C"), std::string::npos) << r.err;
  }
}

TEST(MonitorCommand, ABoardThatGoesAwayEndsWithAnError) {
  QuietBench bench;
  PtyPair board;
  board.send("last words\n");
  std::thread unplug([&] {
    board.wait_until_drained();
    board.unplug();
  });
  ProcessResult r = bench.run({"monitor", "--port", board.port(), "--timeout", "30"});
  unplug.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "last words\n");
  EXPECT_NE(r.err.find("error: Reading " + board.port() + " failed: Input/output error\n"), std::string::npos)
      << r.err;
}

}  // namespace zav::test
