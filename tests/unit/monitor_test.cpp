/*
 * Drives run_serial_monitor through MonitorBench, which points ZAV_CONFIG_DIR at a fresh temporary
 * directory and collects the monitor's output and error streams, with a PtyPair whose port is
 * handed to the monitor as the board. The tests check the order of events: argument checks come
 * first, then the header on the error stream, then opening the port, then reading. Board text
 * reaches the output stream as lines, with CR, LF and CRLF each ending one line and a trailing
 * partial line closed with a newline. SharedText lets the test watch the output while the monitor
 * thread is still writing to it.
 */
#include "commands/monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "platform/environment.h"
#include "support/pty_pair.h"
#include "support/zav_bench.h"

namespace zav {
using namespace std::chrono_literals;
using test::PtyPair;
using test::TempDir;

namespace {

// An output stream that another thread may look at while the monitor writes.
class SharedText : public std::streambuf {
 public:
  // Copies the text under the lock, so the caller gets a consistent snapshot while the monitor
  // thread keeps appending.
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  // Single-character write path; with no put area set, each character lands here. End-of-file is
  // passed back unchanged and appends nothing.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      std::lock_guard lock(mutex_);
      text_.push_back(static_cast<char>(c));
    }
    return c;
  }
  // Bulk write path; the whole run of bytes is appended under one lock, so a reader never sees
  // half of it.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  // Mutable so that the const text() can still lock it.
  mutable std::mutex mutex_;
  std::string text_;
};

// Rebuilds the banner the monitor writes to its error stream: the title, the port and baud, then a
// rule of 60 copies of the rule character.
std::string header(const std::string& port, uint32_t baud) {
  std::string rule;
  for (int i = 0; i < 60; ++i) rule += "\u2500";
  return "zav monitor  \u2014  Ctrl+C to exit\n  " + port + "  @  " + std::to_string(baud) + " baud\n" + rule + "\n";
}

struct MonitorBench {
  TempDir state;
  std::ostringstream out, err;
  // Every bench gets its own empty config directory, so no default port or baud exists unless a
  // test writes config.json there.
  MonitorBench() { platform::set_env_var("ZAV_CONFIG_DIR", state.path().string()); }
  CommandOutcome run(std::optional<std::string> port, std::optional<double> timeout,
                     std::optional<uint32_t> baud = std::nullopt) {
    // With baud left unset, the monitor takes it from config or from its own default;
    // PrintsTheBoardsLines shows that default as 9600.
    return run_serial_monitor(MonitorArgs{std::move(port), baud, timeout}, out, err);
  }
};

}  // namespace

TEST(Monitor, PrintsTheBoardsLinesUntilTheTimeout) {
  MonitorBench bench;
  PtyPair board;
  // Sent before the monitor opens the port, yet still printed, so text already waiting on the line
  // is read too.
  board.send("one\r\ntwo\n");
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    board.send("three\r");
    std::this_thread::sleep_for(200ms);
    board.send("four\rtail");
  });
  auto start = std::chrono::steady_clock::now();
  CommandOutcome outcome = bench.run(board.port(), 1.0);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  later.join();
  EXPECT_TRUE(outcome.ok());
  // CRLF counts as one line end, a lone CR ends a line, and "tail", which has no line end, is
  // still closed with a newline when the run ends.
  EXPECT_EQ(bench.out.str(), "one\ntwo\nthree\nfour\ntail\n");
  EXPECT_EQ(bench.err.str(), header(board.port(), 9600));
  // The run lasts the whole one-second timeout rather than ending when the line goes quiet; the
  // upper bound only allows for slow machines.
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 2.5);
}

// A timeout of 0 still opens the port and sets its baud, which port_baud reads back as 115200 from
// config, but nothing is read.
TEST(Monitor, ZeroTimeoutOpensPrintsTheHeaderAndEnds) {
  MonitorBench bench;
  PtyPair board;
  Config config = default_config();
  config.default_device.port = board.port();
  config.default_device.baud = 115200;
  // The port and baud are given only through config, so the monitor must fall back on the default
  // device when neither is passed.
  test::write_file(bench.state.path() / "config.json", render_config(config));
  CommandOutcome outcome = bench.run(std::nullopt, 0.0);
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(bench.out.str(), "");
  EXPECT_EQ(bench.err.str(), header(board.port(), 115200));
  EXPECT_EQ(board.port_baud(), 115200u);
}

TEST(Monitor, WithoutAPortNothingIsPrinted) {
  MonitorBench bench;
  CommandOutcome outcome = bench.run(std::nullopt, 1.0);
  ASSERT_TRUE(outcome.error().has_value());
  EXPECT_EQ(outcome.error()->message(),
            "No port specified and no default port in config. Run `zav init` or pass --port explicitly.");
  // The missing port is refused before the header, so the error stream stays empty.
  EXPECT_EQ(bench.err.str(), "");
}

TEST(Monitor, APortThatWillNotOpenFailsAfterTheHeader) {
  MonitorBench bench;
  CommandOutcome outcome = bench.run("/nonexistent/ttyZAV", 1.0, 57600);
  ASSERT_TRUE(outcome.error().has_value());
  EXPECT_EQ(outcome.error()->message(), "Could not open /nonexistent/ttyZAV: No such file or directory");
  // Unlike a missing port, a port that fails to open still gets the header, since the header comes
  // before the open.
  EXPECT_EQ(bench.err.str(), header("/nonexistent/ttyZAV", 57600));
}

// The allowed range is 0 to 1e9 seconds inclusive, so 1e9 + 1 is refused. NaN and infinity are
// refused too, and each value appears in the message as printed, e.g. 1e+300.
TEST(Monitor, RefusesTimeoutsThatAreNotASpanOfTime) {
  MonitorBench bench;
  PtyPair board;
  struct Case {
    double timeout;
    const char* shown;
  } cases[] = {{-1.0, "-1"},
               {std::nan(""), "nan"},
               {std::numeric_limits<double>::infinity(), "inf"},
               {1e300, "1e+300"},
               {1e9 + 1, "1000000001"}};
  for (const auto& c : cases) {
    CommandOutcome outcome = bench.run(board.port(), c.timeout);
    ASSERT_TRUE(outcome.error().has_value()) << c.shown;
    EXPECT_EQ(outcome.error()->message(),
              std::string("--timeout must be a number of seconds from 0 to 1000000000, not ") + c.shown);
  }
  // Every refusal comes before the header.
  EXPECT_EQ(bench.err.str(), "");
}

TEST(Monitor, ABoardThatGoesAwayEndsTheMonitorWithAnError) {
  MonitorBench bench;
  PtyPair board;
  SharedText shared;
  std::ostream out(&shared);
  CommandOutcome outcome;
  // The 30-second timeout is far longer than the test, so only the board going away can end the
  // monitor quickly.
  std::thread monitor([&] { outcome = run_serial_monitor(MonitorArgs{board.port(), std::nullopt, 30.0}, out, bench.err); });
  board.send("bye\ntail");
  // Waits at most 500 × 10 ms = 5 s for "bye" to appear.
  for (int i = 0; i < 500 && shared.text().find("bye") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  // Waits until the monitor has read everything sent, so "tail" is inside the monitor when the
  // line drops.
  ASSERT_TRUE(board.wait_until_drained());
  board.unplug();
  monitor.join();
  ASSERT_TRUE(outcome.error().has_value());
  EXPECT_EQ(outcome.error()->message(), "Reading " + board.port() + " failed: Input/output error");
  // The partial "tail" is still closed with a newline when the read fails.
  EXPECT_EQ(shared.text(), "bye\ntail\n");
}

}  // namespace zav
