#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/pty_pair.h"
#include "support/sanitized_build.h"
#include "support/server_child.h"
#include "support/streamed_child.h"
#include "support/zav_bench.h"
#include "tools/boards/serial_lines.h"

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

// A board that floods its port for a minute without ever ending a line: the
// monitor prints the line in pieces of the bound as it comes, and its memory
// stays where it was after the first seconds. Held whole, the line grew the
// monitor by some 15 MiB a second; the monitor runs under a limit on its data
// so that one that holds it fails there rather than taking the machine's memory.
TEST(MonitorCommand, AFloodWithoutLineEndsLeavesItsMemoryFlat) {
  QuietBench bench;
  PtyPair board;
  std::vector<std::string> argv = {zav_binary().string(), "monitor", "--port", board.port(), "--baud", "921600"};
  // The sanitizers reserve more than any such limit before main.
  if (!kSanitizedBuild) argv.insert(argv.begin(), {"/usr/bin/prlimit", "--data=" + std::to_string(256 << 20), "--"});

  // Only counts are kept of what it prints: every line should be a piece of
  // the board's filler, the bound long.
  std::atomic<uint64_t> pieces{0}, stray{0};
  uint64_t in_line = 0;
  auto read = [&](std::string_view printed) {
    for (char c : printed) {
      if (c == 'U') {
        ++in_line;
        continue;
      }
      if (c == '\n' && in_line == tools::MAX_SERIAL_LINE) ++pieces;
      else ++stray;
      in_line = 0;
    }
  };
  std::atomic<bool> stop{false};
  std::thread flood([&] { board.flood(SIZE_MAX, stop); });
  StreamedChild monitor(argv, bench.env, read);
  std::vector<long> rss_kib;  // every 10 s
  for (int second = 1; second <= 60 && !monitor.ended(); ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (second % 10 == 0) rss_kib.push_back(status_kib(monitor.pid(), "VmRSS"));
  }
  const bool ended_early = monitor.ended();
  stop = true;
  flood.join();
  const std::string err = monitor.stop();

  EXPECT_FALSE(ended_early) << err;
  ASSERT_EQ(rss_kib.size(), 6u) << err;
  std::string figures;
  for (long kib : rss_kib) figures += " " + std::to_string(kib);
  std::cout << "[ info ] " << pieces << " pieces printed; RSS every 10 s (KiB):" << figures << "\n";
  EXPECT_EQ(stray, 0u);
  EXPECT_GT(pieces, 100u) << "the flood hardly reached the monitor";
  for (long kib : rss_kib) {
    EXPECT_GT(kib, 0) << figures;
    // The sanitizers keep freed memory in quarantine for a while.
    if (!kSanitizedBuild) {
      EXPECT_LT(kib - rss_kib.front(), 4 * 1024) << "RSS grew:" << figures;
    }
  }
}

namespace {

// The CPU time the process has used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = -1, stime = -1;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// One board and its monitor, the board sending `pattern` over and over.
struct StreamedBoard {
  QuietBench bench;
  PtyPair board;
  std::atomic<bool> stop{false};
  std::atomic<size_t> sent{0};
  std::atomic<uint64_t> stray{0};  // printed bytes other than the board's own and line ends
  std::thread sender;
  std::unique_ptr<StreamedChild> monitor;
};

}  // namespace

// Boards that send nothing but carriage returns, or a few other bytes among
// them, for a minute, as fast as the port takes them and at 921,600 baud. A
// run of carriage returns at the end of what is held waits for a line feed
// that may follow; held whole, it grew the monitor without end and every read
// scanned it again. It is held to the bound like any other line: the
// monitor's memory stays where it was after the first seconds, its CPU time
// per second (per byte, at full speed) stays flat, and what it prints is the
// board's own bytes, a run showing as the end of a line each time it passes
// the bound.
TEST(MonitorCommand, ABoardSendingCarriageReturnsLeavesMemoryAndCpuFlat) {
  struct Case {
    const char* what;
    std::string pattern;
    size_t bytes_per_second;  // 0: as fast as the port takes them
  };
  const std::string returns(4096, '\r');
  const std::string mixed = "x" + std::string(99999, '\r');
  const Case cases[] = {
      {"carriage returns at full speed", returns, 0},
      {"carriage returns at 921,600 baud", returns, 92160},
      {"a few other bytes among them at full speed", mixed, 0},
      {"a few other bytes among them at 921,600 baud", mixed, 92160},
  };
  constexpr size_t kCases = std::size(cases);
  std::array<StreamedBoard, kCases> runs;
  for (size_t i = 0; i < kCases; ++i) {
    StreamedBoard& run = runs[i];
    std::vector<std::string> argv = {zav_binary().string(), "monitor", "--port", run.board.port(), "--baud", "921600"};
    if (!kSanitizedBuild) argv.insert(argv.begin(), {"/usr/bin/prlimit", "--data=" + std::to_string(256 << 20), "--"});
    run.sender = std::thread([&run, &c = cases[i]] { run.board.stream(c.pattern, c.bytes_per_second, run.stop, run.sent); });
    run.monitor = std::make_unique<StreamedChild>(argv, run.bench.env, [&run](std::string_view printed) {
      for (char c : printed)
        if (c != '\n' && c != 'x') ++run.stray;
    });
  }
  // Every 10 s: each monitor's RSS, CPU ticks, and the bytes sent to it.
  std::array<std::vector<long>, kCases> rss_kib, ticks;
  std::array<std::vector<size_t>, kCases> sent;
  for (int second = 1; second <= 60; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (second % 10 != 0) continue;
    for (size_t i = 0; i < kCases; ++i) {
      if (runs[i].monitor->ended()) continue;
      rss_kib[i].push_back(status_kib(runs[i].monitor->pid(), "VmRSS"));
      ticks[i].push_back(cpu_ticks(runs[i].monitor->pid()));
      sent[i].push_back(runs[i].sent);
    }
  }
  for (size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    StreamedBoard& run = runs[i];
    const bool ended_early = run.monitor->ended();
    run.stop = true;
    run.sender.join();
    const std::string err = run.monitor->stop();
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ended_early) << err;
    ASSERT_EQ(rss_kib[i].size(), 6u) << err;
    std::string figures;
    for (size_t w = 0; w < 6; ++w)
      figures += " " + std::to_string(rss_kib[i][w]) + " KiB, " + std::to_string(ticks[i][w]) + " ticks, " +
                 std::to_string(sent[i][w] >> 20) + " MiB;";
    std::cout << "[ info ] " << c.what << " every 10 s:" << figures << "\n";
    EXPECT_EQ(run.stray, 0u);
    EXPECT_GT(sent[i].back(), 1u << 20) << "the board hardly sent anything";
    for (long kib : rss_kib[i]) {
      EXPECT_GT(kib, 0) << figures;
      // The sanitizers keep freed memory in quarantine for a while.
      if (!kSanitizedBuild) {
        EXPECT_LT(kib - rss_kib[i].front(), 2 * 1024) << "RSS grew:" << figures;
      }
    }
    // The CPU of the last 10 s against that of the second 10 (the first holds the start).
    const double first = static_cast<double>(ticks[i][1] - ticks[i][0]);
    const double last = static_cast<double>(ticks[i][5] - ticks[i][4]);
    if (c.bytes_per_second > 0) {
      EXPECT_LE(last, 2 * first + 50) << "CPU per second rose:" << figures;
    } else {
      const double first_mib = static_cast<double>(sent[i][1] - sent[i][0]) / (1 << 20);
      const double last_mib = static_cast<double>(sent[i][5] - sent[i][4]) / (1 << 20);
      ASSERT_GT(first_mib, 1);
      ASSERT_GT(last_mib, 1);
      EXPECT_LE(last / last_mib, 2 * first / first_mib + 1) << "CPU per byte rose:" << figures;
    }
  }
}

}  // namespace zav::test
