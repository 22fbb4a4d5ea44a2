/*
 * Tests the board serial tools: choosing a port and baud from the caller or the configuration,
 * writing, capturing, resetting through DTR, open failures and retries. Pseudo-terminal pairs
 * stand in for boards. `ConfigBench` points `ZAV_CONFIG_DIR` at a private folder, so every
 * `take_config_snapshot` reads the file that test wrote. Each `SerialRetry` bundles a failure
 * classifier, a pause and an opener. Swapping these lets a test count attempts, record pauses
 * without sleeping, or script a port's bytes and failures. Results are turned into the "OK:" /
 * "ERROR:" texts by the mcp adapters and compared whole.
 */
#include "tools/boards/serial.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "config/config.h"
#include "config/config_snapshot.h"
#include "mcp_server/adapters/serial_answers.h"
#include "platform/environment.h"
#include "support/pty_pair.h"
#include "support/zav_bench.h"

namespace zav::tools {
using namespace std::chrono_literals;
using mcp::capture_answer;
using mcp::reset_answer;
using mcp::write_answer;
using test::PtyPair;
using test::TempDir;
using test::write_file;

namespace {

// The exact no-port message, shared by the resolution, error-text and snapshot tests.
const std::string kNoPort =
    "No port specified and no default port in config. Run `zav init` or pass --port explicitly.";

// A private state folder for the configuration, optionally with a default device.
struct ConfigBench {
  TempDir dir;
  // Every bench redirects the configuration lookup, so tests never read the user's real config.
  ConfigBench() { platform::set_env_var("ZAV_CONFIG_DIR", dir.path().string()); }
  // Writes a complete default config with only the default device's port and baud changed. Passing
  // nullopt leaves the device without a port.
  void configure(const std::optional<std::string>& port, uint32_t baud) {
    Config config = default_config();
    config.default_device.port = port;
    config.default_device.baud = baud;
    write_file(dir.path() / "config.json", render_config(config));
  }
  // Invalid JSON drives the "config is unreadable" paths.
  void break_config() { write_file(dir.path() / "config.json", "{ not json"); }
};

// Records the pauses instead of sleeping; says "transient" as told.
struct RetryProbe {
  bool transient = false;
  std::vector<std::string> judged;
  std::vector<double> pauses;
  size_t opens = 0;
  // The three callables go into the aggregate in order: classifier, pause, opener. Each failure
  // text is recorded and judged by `transient`, each pause is recorded instead of slept, and each
  // open is counted before the real system open.
  SerialRetry retry() {
    return {[this](const std::string& failure) {
              judged.push_back(failure);
              return transient;
            },
            [this](double pause) { pauses.push_back(pause); },
            [this](const std::string& port, uint32_t baud, std::chrono::milliseconds timeout) {
              ++opens;
              return open_system_serial_port(port, baud, timeout);
            }};
  }
};

// A port that records what is done to it in a log shared with the pauses,
// so a test sees the order of line changes and settles. Opens fail with the
// queued texts first; reads play `script` (bytes due so long after the open),
// then fail with `read_failure` once `fail_after` has passed.
struct RecordingBench {
  // A piece of scripted input, delivered on the first read at least `due` after the port was
  // opened.
  struct Chunk {
    std::chrono::milliseconds due;
    std::string bytes;
  };
  std::vector<std::string> log;
  std::vector<std::string> open_failures;
  std::vector<std::vector<Chunk>> sessions;  // one script per successful open, in order
  // Applies only to the first successful open; at the given time after the open, reads start
  // failing with the given text.
  std::optional<std::pair<std::chrono::milliseconds, std::string>> first_session_failure;
  std::string written;
  size_t opens = 0;

  class Port : public platform::SerialLink {
   public:
    Port(RecordingBench& bench, std::vector<Chunk> script, bool fails)
        : bench_(bench), script_(std::move(script)), fails_(fails), opened_(std::chrono::steady_clock::now()) {}
    // The failure check comes first, so once the failure time passes, undelivered chunks are lost.
    // A chunk longer than `capacity` is cut and its remainder dropped. Otherwise the read sleeps 5
    // ms and reports a timeout, imitating a port with no data.
    platform::SerialRead read(char* buffer, size_t capacity) override {
      auto since = std::chrono::steady_clock::now() - opened_;
      // Dereferencing is only reached when `fails_` is set, and `access` sets it only when
      // `first_session_failure` holds a value.
      if (fails_ && since >= bench_.first_session_failure->first)
        return {platform::SerialRead::Kind::Failed, 0, bench_.first_session_failure->second};
      if (!script_.empty() && since >= script_.front().due) {
        std::string bytes = script_.front().bytes.substr(0, capacity);
        script_.erase(script_.begin());
        std::copy(bytes.begin(), bytes.end(), buffer);
        return {platform::SerialRead::Kind::Data, bytes.size(), {}};
      }
      std::this_thread::sleep_for(5ms);
      return {platform::SerialRead::Kind::TimedOut, 0, {}};
    }
    // Logs only the byte count, so write order can be checked against DTR changes and pauses.
    Status write_all(std::string_view bytes) override {
      bench_.written.append(bytes);
      bench_.log.push_back("write " + std::to_string(bytes.size()));
      return Status::success();
    }
    Status set_dtr(bool active) override {
      bench_.log.push_back(active ? "dtr high" : "dtr low");
      return Status::success();
    }

   private:
    RecordingBench& bench_;
    std::vector<Chunk> script_;
    bool fails_;
    std::chrono::steady_clock::time_point opened_;
  };

  // Uses the real `is_transient_failure` classifier, so busy and missing ports behave as in the
  // program. Each attempt is logged before queued open failures are used up, front first. Only
  // successful opens take the next script by index, and opens past the scripted sessions get an
  // empty script.
  SerialRetry access() {
    return {is_transient_failure,
            [this](double pause) { log.push_back(fmt::format("pause {}", pause)); },
            [this](const std::string& port, uint32_t baud,
                   std::chrono::milliseconds) -> Result<std::unique_ptr<platform::SerialLink>> {
              log.push_back(fmt::format("open {} at {}", port, baud));
              if (!open_failures.empty()) {
                std::string failure = open_failures.front();
                open_failures.erase(open_failures.begin());
                return Error(failure);
              }
              size_t session = opens++;
              std::vector<Chunk> script = session < sessions.size() ? sessions[session] : std::vector<Chunk>{};
              return std::unique_ptr<platform::SerialLink>(
                  std::make_unique<Port>(*this, std::move(script), session == 0 && first_session_failure));
            }};
  }
};

// Elapsed wall time in seconds, for window and pause checks.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(SerialResolution, PortComesFromTheCallerElseTheConfiguration) {
  ConfigBench config;
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::optional<std::string> given;
    std::string expected;  // the port, or the error text
    bool ok;
  } cases[] = {
      {"no config file", [] {}, std::nullopt, kNoPort, false},
      {"given port wins", [&] { config.configure("/dev/ttyACM0", 9600); }, "/dev/ttyUSB3", "/dev/ttyUSB3", true},
      {"given empty port is kept", [&] { config.configure("/dev/ttyACM0", 9600); }, "", "", true},
      {"configured port", [&] { config.configure("/dev/ttyACM0", 9600); }, std::nullopt, "/dev/ttyACM0", true},
      {"configured empty port", [&] { config.configure("", 9600); }, std::nullopt, kNoPort, false},
      {"configured without port", [&] { config.configure(std::nullopt, 9600); }, std::nullopt, kNoPort, false},
      {"given port with broken config", [&] { config.break_config(); }, "/dev/ttyACM1", "/dev/ttyACM1", true},
  };
  // The config file is removed before each case, so a case never inherits the previous case's
  // file.
  for (const auto& c : cases) {
    std::filesystem::remove(config.dir.path() / "config.json");
    c.setup();
    // `port_error_text` renders the error so cases can compare ports and error texts in one
    // column.
    auto port = resolve_serial_port(take_config_snapshot(), c.given);
    ASSERT_EQ(port.ok(), c.ok) << c.what;
    EXPECT_EQ(port.ok() ? *port : mcp::port_error_text(port.error()), c.expected) << c.what;
  }
}

// A parse failure is reported with the parser's own message after a fixed prefix; only the prefix
// is compared.
TEST(SerialResolution, UnreadableConfigurationIsNamed) {
  ConfigBench config;
  config.break_config();
  auto port = resolve_serial_port(take_config_snapshot(), std::nullopt);
  ASSERT_FALSE(port.ok());
  const std::string prefix = "No port specified and config is unreadable: Could not parse config: ";
  EXPECT_EQ(mcp::port_error_text(port.error()).substr(0, prefix.size()), prefix) << mcp::port_error_text(port.error());
  // A capture with no port fails before opening anything, with the same text behind "ERROR: ".
  EXPECT_EQ(capture_answer(capture_serial(take_config_snapshot(), 10, std::nullopt, std::nullopt)), "ERROR: " + mcp::port_error_text(port.error()));
}

TEST(SerialResolution, BaudComesFromTheCallerElseTheConfigurationElse9600) {
  ConfigBench config;
  // No config file at all gives the fallback of 9600.
  EXPECT_EQ(resolve_serial_baud(take_config_snapshot(), std::nullopt), 9600u);
  EXPECT_EQ(resolve_serial_baud(take_config_snapshot(), 57600), 57600u);
  config.configure("/dev/ttyACM0", 115200);
  EXPECT_EQ(resolve_serial_baud(take_config_snapshot(), std::nullopt), 115200u);
  EXPECT_EQ(resolve_serial_baud(take_config_snapshot(), 300), 300u);
  config.break_config();
  // An unparsable config also falls back to 9600 instead of failing the baud lookup.
  EXPECT_EQ(resolve_serial_baud(take_config_snapshot(), std::nullopt), 9600u);
}

TEST(PortErrorText, ThreeVariants) {
  EXPECT_EQ(mcp::port_error_text(PortError::no_port()), kNoPort);
  EXPECT_EQ(mcp::port_error_text(PortError::config_unreadable("Could not read config: Permission denied")),
            "No port specified and config is unreadable: Could not read config: Permission denied");
  EXPECT_EQ(mcp::port_error_text(PortError::open("COM3", "Access is denied.")), "Could not open COM3: Access is denied.");
}

TEST(SerialWrite, AddsOneLineFeedUnlessTheDataEndsWithOne) {
  ConfigBench config;
  struct Case {
    std::string data;
    std::string sent;
  } cases[] = {{"hello", "hello\n"}, {"hello\n", "hello\n"}, {"", "\n"}, {"abc\r", "abc\r\n"}, {"a\nb", "a\nb\n"}};
  for (const auto& c : cases) {
    PtyPair board;
    std::string result = write_answer(write_to_port(take_config_snapshot(), c.data, board.port(), std::nullopt));
    // The reported count includes the added line feed, for example 5 for "hello" becomes 6.
    EXPECT_EQ(result, "OK: wrote " + std::to_string(c.sent.size()) + " byte(s) to " + board.port());
    EXPECT_EQ(board.receive(), c.sent);
  }
}

TEST(SerialWrite, UsesTheConfiguredPortAndBaud) {
  ConfigBench config;
  PtyPair board;
  config.configure(board.port(), 115200);
  // "hello" plus the added line feed is 6 bytes, sent to the configured port at the configured
  // baud.
  EXPECT_EQ(write_answer(write_to_port(take_config_snapshot(), "hello", std::nullopt, std::nullopt)), "OK: wrote 6 byte(s) to " + board.port());
  EXPECT_EQ(board.receive(), "hello\n");
  EXPECT_EQ(board.port_baud(), 115200u);
  // A baud from the caller overrides the configured 115200 on the same port.
  EXPECT_EQ(write_answer(write_to_port(take_config_snapshot(), "x", std::nullopt, 230400)), "OK: wrote 2 byte(s) to " + board.port());
  EXPECT_EQ(board.port_baud(), 230400u);
}

TEST(SerialFacts, OutcomesCarryTheirFactsAndFailuresTheirKinds) {
  ConfigBench config;
  PtyPair board;
  auto written = write_to_port(take_config_snapshot(), "abc", board.port(), std::nullopt);
  ASSERT_TRUE(written.ok()) << mcp::port_error_text(written.error());
  // The outcome counts bytes actually sent: "abc" plus the line feed is 4.
  EXPECT_EQ(written->bytes, 4u);
  EXPECT_EQ(written->port, board.port());
  EXPECT_EQ(board.receive(), "abc\n");

  RetryProbe probe;
  struct Case {
    const char* what;
    std::function<SerialResult<std::string>()> run;
    PortError::Kind kind;
    ErrorKind error_kind;
  } cases[] = {
      {"no port anywhere", [] { return write_to_port(take_config_snapshot(), "x", std::nullopt, std::nullopt).error(); }, PortError::Kind::NoPort,
       ErrorKind::not_found},
      {"missing device", [] { return write_to_port(take_config_snapshot(), "x", "/nonexistent/ttyZAV", std::nullopt).error(); },
       PortError::Kind::Open, ErrorKind::io},
      {"window too long", [&] { return capture_serial(take_config_snapshot(), UINT64_MAX, board.port(), std::nullopt); },
       PortError::Kind::WindowTooLong, ErrorKind::invalid_input},
      {"no modem lines", [&] { return reset_via_dtr(take_config_snapshot(), board.port(), probe.retry()).error(); }, PortError::Kind::Reset,
       ErrorKind::io},
  };
  for (const auto& c : cases) {
    auto outcome = c.run();
    ASSERT_FALSE(outcome.ok()) << c.what;
    EXPECT_EQ(outcome.error().kind(), c.kind) << c.what;
    // `port_error` maps each port failure kind to a general error kind and keeps the rendered text
    // as the message.
    Error error = mcp::port_error(outcome.error());
    EXPECT_EQ(error.kind(), c.error_kind) << c.what;
    EXPECT_EQ(error.message(), mcp::port_error_text(outcome.error())) << c.what;
  }
}

TEST(SerialCapture, ReturnsWhatTheBoardSentWithinTheWindow) {
  ConfigBench config;
  PtyPair board;
  // The second line comes only once the capture has read the first: both
  // arrive inside the window, in two reads.
  std::thread sender([&] {
    // The second send waits until the first line is drained, so the capture must keep reading
    // after its first read.
    board.send("boot ok\r\n");
    board.wait_until_drained();
    board.send("temp=21.5\r\n");
  });
  auto start = std::chrono::steady_clock::now();
  std::string captured = capture_answer(capture_serial(take_config_snapshot(), 1000, board.port(), 9600));
  double took = seconds_since(start);
  sender.join();
  EXPECT_EQ(captured, "boot ok\r\ntemp=21.5\r\n");
  // The capture runs its whole 1000 ms window even though the data arrived early; 0.95 s leaves
  // room for clock slack.
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 10.0);  // the window ends the capture, whatever the board does
}

TEST(SerialCapture, ZeroWindowAndSilenceGiveTheEmptyText) {
  ConfigBench config;
  PtyPair board;
  board.send("not read");
  // A zero window returns the empty text without reading the bytes already waiting.
  EXPECT_EQ(capture_answer(capture_serial(take_config_snapshot(), 0, board.port(), std::nullopt)), "");
  PtyPair quiet;
  EXPECT_EQ(capture_answer(capture_serial(take_config_snapshot(), 250, quiet.port(), std::nullopt)), "");
}

TEST(SerialCapture, InvalidUtf8BecomesReplacementCharacters) {
  ConfigBench config;
  PtyPair board;
  board.send("ok \xff\xfe end");
  // Each invalid byte becomes its own U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(capture_answer(capture_serial(take_config_snapshot(), 300, board.port(), std::nullopt)), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(SerialCapture, OneMegabyteAtFullSpeedArrivesWhole) {
  ConfigBench config;
  PtyPair board;
  std::string payload;
  payload.reserve(1 << 20);
  // Numbered lines are appended past 1 MiB, then the payload is cut to exactly 1 MiB.
  for (size_t i = 0; payload.size() < (1u << 20); ++i) payload += "line " + std::to_string(i) + " abcdefghijklmnopqrstuvwxyz\n";
  payload.resize(1 << 20);
  std::thread sender([&] { board.send(payload); });
  std::string captured = capture_answer(capture_serial(take_config_snapshot(), 4000, board.port(), 115200));
  sender.join();
  ASSERT_EQ(captured.size(), payload.size());
  // Comparing through `EXPECT_TRUE` avoids printing both megabyte strings on a mismatch.
  EXPECT_TRUE(captured == payload);
}

// A board that sends `total` bytes as fast as it is read, then falls silent.
class FloodingPort : public platform::SerialLink {
 public:
  explicit FloodingPort(size_t total) : left_(total) {}
  // Hands out up to `capacity` bytes of 'U' per read until `total` is used up, then behaves like a
  // silent port.
  platform::SerialRead read(char* buffer, size_t capacity) override {
    if (left_ == 0) {
      std::this_thread::sleep_for(5ms);
      return {platform::SerialRead::Kind::TimedOut, 0, {}};
    }
    size_t n = std::min(capacity, left_);
    std::fill_n(buffer, n, 'U');
    left_ -= n;
    return {platform::SerialRead::Kind::Data, n, {}};
  }
  Status write_all(std::string_view) override { return Status::success(); }
  Status set_dtr(bool) override { return Status::success(); }

 private:
  size_t left_;
};

TEST(SerialCapture, HoldsUpToItsLimitAndStopsPastIt) {
  ConfigBench config;
  struct Case {
    size_t sent;
    uint64_t window_ms;  // the fuller capture ends at the limit, long before its window
    bool whole;
  } cases[] = {{MAX_CAPTURE_BYTES, 3000, true}, {MAX_CAPTURE_BYTES + 1, 120000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    size_t opens = 0;
    SerialRetry retry{is_transient_failure, [](double) {},
                      [&](const std::string&, uint32_t, std::chrono::milliseconds)
                          -> Result<std::unique_ptr<platform::SerialLink>> {
                        ++opens;
                        return std::unique_ptr<platform::SerialLink>(std::make_unique<FloodingPort>(c.sent));
                      }};
    auto captured = capture_serial(take_config_snapshot(), c.window_ms, "/dev/ttyFLOOD", 921600, retry);
    // Both a capture that ends at the limit and one that stops past it must use a single open.
    EXPECT_EQ(opens, 1u);  // a full capture is not tried again
    if (c.whole) {
      ASSERT_TRUE(captured.ok()) << mcp::port_error_text(captured.error());
      EXPECT_EQ(captured->size(), c.sent);
      EXPECT_EQ(captured->find_first_not_of('U'), std::string::npos);
      continue;
    }
    ASSERT_FALSE(captured.ok());
    EXPECT_EQ(captured.error().kind(), PortError::Kind::CaptureFull);
    EXPECT_EQ(mcp::port_error(captured.error()).kind(), ErrorKind::invalid_input);
    EXPECT_EQ(capture_answer(captured),
              "ERROR: capture stopped: the board sent more than 16777216 bytes (the most one capture holds) within "
              "the 120000 ms window");
  }
}

TEST(SerialCapture, RefusesAWindowBeyondReason) {
  ConfigBench config;
  PtyPair board;
  // `UINT64_MAX` is refused before the port is touched; the limit is 1000000000000 ms.
  EXPECT_EQ(capture_answer(capture_serial(take_config_snapshot(), UINT64_MAX, board.port(), std::nullopt)),
            "ERROR: capture window of 18446744073709551615 ms is too long (at most 1000000000000 ms)");
}

TEST(SerialCapture, BoardGoneDuringTheWindowIsAnError) {
  ConfigBench config;
  PtyPair board;
  // Unplugged once the capture has the port open and has read from it.
  board.send("x");
  std::thread unplug([&] {
    board.wait_until_drained();
    board.unplug();
  });
  std::string captured = capture_answer(capture_serial(take_config_snapshot(), 30000, board.port(), std::nullopt));
  unplug.join();
  // The read failure ends the capture with the system's reason rather than the bytes read so far.
  EXPECT_EQ(captured, "ERROR: Input/output error");
}

TEST(SerialOpen, FailuresNameThePortAndTheSystemReason) {
  ConfigBench config;
  TempDir dir;
  write_file(dir.path() / "plain-file", "x");
  struct Case {
    std::string port;
    std::string reason;
  } cases[] = {
      {"/nonexistent/ttyZAV", "No such file or directory"},
      {"", "No such file or directory"},
      {(dir.path() / "plain-file").string(), "Inappropriate ioctl for device"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_answer(write_to_port(take_config_snapshot(), "x", c.port, std::nullopt)), "ERROR: Could not open " + c.port + ": " + c.reason);
    // `open_serial_port` gives the same text as the write answer, without the "ERROR: " prefix.
    auto opened = open_serial_port(c.port, 9600);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(mcp::port_error_text(opened.error()), "Could not open " + c.port + ": " + c.reason);
  }
}

TEST(SerialOpen, SecondOpenerIsRefusedWhileThePortIsHeld) {
  PtyPair board;
  auto first = open_serial_port(board.port(), 9600);
  ASSERT_TRUE(first.ok()) << mcp::port_error_text(first.error());
  // Root may open exclusive ttys anyway; the check runs in a child without that power.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ::syscall(SYS_capget, &header, data);
    data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
    if (::syscall(SYS_capset, &header, data) != 0) ::_exit(10);
    auto second = open_serial_port(board.port(), 9600);
    if (second.ok()) ::_exit(1);
    // An exclusive open held by another descriptor is reported as EBUSY.
    if (mcp::port_error_text(second.error()) != "Could not open " + board.port() + ": Device or resource busy") ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened twice, 2: other error text, 10: capset failed";

  // Once closed, the port opens again, for anyone.
  { auto closed = std::move(first); }
  child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ::syscall(SYS_capget, &header, data);
    data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
    ::syscall(SYS_capset, &header, data);
    ::_exit(open_serial_port(board.port(), 9600).ok() ? 0 : 1);
  }
  ::waitpid(child, &status, 0);
  // After the close, the second child opens the port without `CAP_SYS_ADMIN` in its effective set.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SerialReset, APseudoTerminalHasNoModemLines) {
  ConfigBench config;
  PtyPair board;
  config.configure(board.port(), 115200);
  RetryProbe probe;
  // The configured port is used, and the ioctl failure is reported as a reset failure of that
  // port.
  EXPECT_EQ(reset_answer(reset_via_dtr(take_config_snapshot(), std::nullopt, probe.retry())),
            "ERROR: Could not reset " + board.port() + ": Inappropriate ioctl for device");
  // Opened at 9600 whatever the configuration says.
  EXPECT_EQ(board.port_baud(), 9600u);
  // The failure is judged once, and since the probe calls it not transient, there is no pause and
  // no second attempt.
  EXPECT_EQ(probe.judged.size(), 1u);
  EXPECT_TRUE(probe.pauses.empty());
  EXPECT_EQ(reset_answer(reset_via_dtr(take_config_snapshot(), "/nonexistent/ttyZAV", probe.retry())),
            "ERROR: Could not reset /nonexistent/ttyZAV: No such file or directory");
}

TEST(SerialRetries, TransientFailuresAreRetriedTwiceWithTheFixedPauses) {
  ConfigBench config;
  struct Case {
    bool transient;
    size_t attempts;
  } cases[] = {{false, 1}, {true, 3}};
  for (const auto& c : cases) {
    RetryProbe probe;
    probe.transient = c.transient;
    std::string result = capture_answer(capture_serial(take_config_snapshot(), 100, "/nonexistent/ttyZAV", std::nullopt, probe.retry()));
    EXPECT_EQ(result, "ERROR: Could not open /nonexistent/ttyZAV: No such file or directory");
    EXPECT_EQ(probe.opens, c.attempts);
    // The last failure is final without asking.
    EXPECT_EQ(probe.judged.size(), c.transient ? 2u : 1u);
    EXPECT_EQ(probe.judged.front(), "No such file or directory");  // the system's reason alone
    std::vector<double> pauses;
    // The pauses are fixed at 0.3 s, then 0.8 s.
    if (c.transient) pauses = {0.3, 0.8};
    EXPECT_EQ(probe.pauses, pauses);
  }
}

TEST(SerialRetries, ASuccessEndsTheAttemptsAndTheLastFailureIsReported) {
  RetryProbe probe;
  probe.transient = true;
  int calls = 0;
  auto flaky = [&]() -> SerialResult<std::string> {
    ++calls;
    // `run_serial_attempts` takes any attempt callable: failures 1 and 2 are judged transient and
    // retried, and the third call succeeds.
    if (calls < 3) return PortError::io("resource busy " + std::to_string(calls));
    return std::string("OK: third time");
  };
  EXPECT_EQ(capture_answer(run_serial_attempts(flaky, probe.retry())), "OK: third time");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(probe.judged, (std::vector<std::string>{"resource busy 1", "resource busy 2"}));

  calls = 0;
  auto always = [&]() -> SerialResult<std::string> { return PortError::io("busy " + std::to_string(++calls)); };
  // Three failures exhaust the attempts, and the answer carries the text of the last one, "busy
  // 3".
  EXPECT_EQ(capture_answer(run_serial_attempts(always, probe.retry())), "ERROR: busy 3");
}

TEST(SerialRetries, ABusyPortIsRetriedWithTheRealPauses) {
  ConfigBench config;
  // The shared classifier calls "resource busy" transient; a missing port is final.
  struct Case {
    std::string failure;
    size_t attempts;
  } cases[] = {{"Device or resource busy", 3}, {"No such file or directory", 1}};
  for (const auto& c : cases) {
    int calls = 0;
    auto attempt = [&]() -> SerialResult<std::string> {
      ++calls;
      return PortError::open("/dev/ttyACM0", c.failure);
    };
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(capture_answer(run_serial_attempts(attempt, default_serial_retry())), "ERROR: Could not open /dev/ttyACM0: " + c.failure);
    EXPECT_EQ(static_cast<size_t>(calls), c.attempts) << c.failure;
    if (c.attempts == 3) {
      // Real pauses of 0.3 s and 0.8 s make three attempts take at least 1.1 s.
      EXPECT_GE(seconds_since(start), 1.1);
    }
  }
}

TEST(SerialReset, DropsDtrThenRaisesItAt9600WithASettleAfterEach) {
  ConfigBench config;
  config.configure("/dev/ttyACM7", 115200);
  RecordingBench bench;
  EXPECT_EQ(reset_answer(reset_via_dtr(take_config_snapshot(), std::nullopt, bench.access())), "OK: reset /dev/ttyACM7 via DTR toggle");
  // Order matters: open at 9600, drop DTR, settle 50 ms, raise DTR, settle 50 ms again.
  EXPECT_EQ(bench.log, (std::vector<std::string>{"open /dev/ttyACM7 at 9600", "dtr low", "pause 0.05", "dtr high",
                                                 "pause 0.05"}));
}

TEST(SerialRetries, ABusyPortIsOpenedAgainForEachOperation) {
  ConfigBench config;
  const std::string busy = "Device or resource busy";
  struct Case {
    const char* what;
    std::vector<std::string> open_failures;
    std::string answer;  // of a write of "hi" to /dev/ttyACM0
    size_t opens;
    std::string written;
  } cases[] = {
      {"free at once", {}, "OK: wrote 3 byte(s) to /dev/ttyACM0", 1, "hi\n"},
      {"busy twice, then free", {busy, busy}, "OK: wrote 3 byte(s) to /dev/ttyACM0", 3, "hi\n"},
      {"busy three times", {busy, busy, busy}, "ERROR: Could not open /dev/ttyACM0: " + busy, 3, ""},
      {"missing is final", {"No such file or directory"}, "ERROR: Could not open /dev/ttyACM0: No such file or directory",
       1, ""},
  };
  for (const auto& c : cases) {
    RecordingBench bench;
    bench.open_failures = c.open_failures;
    // Every attempt opens the port anew. Counting the logged opens shows the attempts, and nothing
    // is written when all three opens are busy.
    EXPECT_EQ(write_answer(write_to_port(take_config_snapshot(), "hi", "/dev/ttyACM0", 57600, bench.access())), c.answer) << c.what;
    EXPECT_EQ(std::count_if(bench.log.begin(), bench.log.end(),
                            [](const std::string& e) { return e == "open /dev/ttyACM0 at 57600"; }),
              static_cast<long>(c.opens))
        << c.what;
    EXPECT_EQ(bench.written, c.written) << c.what;
  }
  // The pauses between the attempts are the fixed ones.
  RecordingBench bench;
  bench.open_failures = {busy, busy};
  // A zero-window capture still opens the port, so the log shows each open with the fixed pauses
  // between them.
  ASSERT_TRUE(capture_serial(take_config_snapshot(), 0, "/dev/ttyACM0", 9600, bench.access()).ok());
  EXPECT_EQ(bench.log, (std::vector<std::string>{"open /dev/ttyACM0 at 9600", "pause 0.3", "open /dev/ttyACM0 at 9600",
                                                 "pause 0.8", "open /dev/ttyACM0 at 9600"}));
}

TEST(SerialRetries, ARetriedCaptureGetsAWholeWindowOfItsOwn) {
  ConfigBench config;
  RecordingBench bench;
  // The first attempt loses the port late in its window; what the second
  // attempt hears half a window after its open must still be captured.
  bench.first_session_failure = {{800ms}, "Device or resource busy"};
  bench.sessions = {{{100ms, "lost with the first attempt\n"}}, {{500ms, "late but inside\n"}}};
  auto captured = capture_serial(take_config_snapshot(), 1000, "/dev/ttyACM0", 9600, bench.access());
  ASSERT_TRUE(captured.ok()) << mcp::port_error_text(captured.error());
  // Only the retried attempt's bytes are returned, and the port was opened exactly twice.
  EXPECT_EQ(*captured, "late but inside\n");
  EXPECT_EQ(bench.opens, 2u);
}

}  // namespace zav::tools
