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

TEST(MonitorCommand, PortAndBaudComeFromTheConfiguredDeviceUnlessGiven) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    unsigned baud;
  } cases[] = {
      {"configured baud", {}, 57600},
      {"--baud wins", {"--baud", "115200"}, 115200},
  };
  for (const auto& c : cases) {
    QuietBench bench;
    PtyPair board;
    write_file(bench.config_file(),
               R"({"version": "1", "default_device": {"port": ")" + board.port() + R"(", "baud": 57600}})");
    board.send("from the configured port\n");
    std::vector<std::string> args{"monitor", "--timeout", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessResult r = bench.run(args);
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(r.out, "from the configured port\n") << c.what;
    EXPECT_NE(r.err.find("  " + board.port() + "  @  " + std::to_string(c.baud) + " baud\n"), std::string::npos)
        << c.what << r.err;
    EXPECT_EQ(board.port_baud(), c.baud) << c.what;
  }
}

TEST(MonitorCommand, APortThatCannotBeOpenedFailsAfterTheHeader) {
  QuietBench bench;
  ProcessResult r = bench.run({"monitor", "--port", "/nonexistent/ttyZAV", "--timeout", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::string rule;
  for (int i = 0; i < 60; ++i) rule += "\u2500";
  EXPECT_EQ(r.err, "zav monitor  \u2014  Ctrl+C to exit\n  /nonexistent/ttyZAV  @  9600 baud\n" + rule +
                       "\nerror: Could not open /nonexistent/ttyZAV: No such file or directory\n");
}

TEST(MonitorCommand, ZeroTimeoutOpensThePortAndPrintsNothing) {
  QuietBench bench;
  PtyPair board;
  board.send("waiting in the queue\n");
  ProcessResult r = bench.run({"monitor", "--port", board.port(), "--baud", "19200", "--timeout", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("  @  19200 baud"), std::string::npos) << r.err;
  // The port was opened: its rate is the one asked for.
  EXPECT_EQ(board.port_baud(), 19200u);
}

}  // namespace zav::test
