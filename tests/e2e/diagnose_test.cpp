// `zav diagnose` as a user runs it: crash text on the command line, or
// captured from a board on a pseudo-terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/pty_pair.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using nlohmann::json;

// A bench that sets ZAV_NO_NUDGE and ZAV_NO_AUTO_UPDATE at construction, so every run from it
// carries both; the tests below compare whole streams byte for byte, and any extra hook output
// would break those comparisons.
struct QuietBench : ZavBench {
  QuietBench() {
    env["ZAV_NO_NUDGE"] = "1";
    env["ZAV_NO_AUTO_UPDATE"] = "1";
  }
};

// Reads a captured crash log by name from the esp32_crashes folder under the fixtures directory;
// callers pass the whole text as the --serial value or send it down a pseudo-terminal.
std::string crash_fixture(const std::string& name) { return read_file(fixtures_dir() / "esp32_crashes" / name); }

const char* kNoInput = "error: No serial output \u2014 pass --serial or --capture-ms\n";

// Each case pairs a fixture with the complete expected summary: the far store fault gets lower
// confidence and an "also possible" line, and the watchdog case has no backtrace lines at all.
TEST(DiagnoseCommand, SummariesOfTheCrashKinds) {
  QuietBench bench;
  struct Case {
    const char* fixture;
    std::string out;
  };
  const std::vector<Case> cases{
      {"task_watchdog.log",
       "Watchdog timeout (watchdog) \u2014 confidence 0.97, family timing\n"
       "  IDF watchdog format detected (no register dump) \u2014 a task starved the CPU.\n"
       "  note: this class is a SYMPTOM \u2014 the root cause is whatever blocked.\n"
       "  hint: Identify the code path that starved the CPU and unblock it. Feeding the watchdog more often, or "
       "disabling it, masks the symptom.\n"},
      {"load_prohibited_null.log",
       "Null-pointer dereference (null_deref) \u2014 confidence 0.96, family memory\n"
       "  LoadProhibited (EXCCAUSE=28) reading near-NULL address 0x00000008.\n"
       "  hint: Trace where that pointer should have been assigned and fix the missing initialisation or lifetime "
       "bug; adding a null-check at the crash line only hides it.\n"
       "  backtrace (unsymbolized): 0x400d1f37 0x400d2c8e 0x400d6a1d\n"
       "  (symbolized frames: `zav repair` with a platform login)\n"},
      {"store_prohibited_far.log",
       "Null-pointer dereference (null_deref) \u2014 confidence 0.75, family memory\n"
       "  StoreProhibited (EXCCAUSE=29) at 0x20000004; not near NULL \u2014 could be a misaligned or corrupted "
       "pointer write.\n"
       "  also possible: heap_corruption \u2014 A store fault away from NULL can also be a corrupted heap pointer.\n"
       "  hint: Trace where that pointer should have been assigned and fix the missing initialisation or lifetime "
       "bug; adding a null-check at the crash line only hides it.\n"
       "  backtrace (unsymbolized): 0x400d3b4f 0x400d3c0d 0x400d3c0d 0x400d3c0d 0x40088e11\n"
       "  (symbolized frames: `zav repair` with a platform login)\n"},
  };
  // Every fixture goes in as the --serial argument, so no port is opened; finding a crash still
  // ends with status 0.
  for (const Case& c : cases) {
    ProcessResult r = bench.run({"diagnose", "--serial", crash_fixture(c.fixture)});
    EXPECT_EQ(r.status, 0) << c.fixture << r.err;
    EXPECT_EQ(r.out, c.out) << c.fixture;
  }
  // A panic header with an exception cause that maps to no known class; only the headline and the
  // alternative line are checked, each by substring, so the rest of the report may vary.
  ProcessResult unknown =
      bench.run({"diagnose", "--serial", "Guru Meditation Error: Core 0 panic'ed (Cp0Disabled)\nEXCCAUSE: 0x00000020\n"});
  EXPECT_EQ(unknown.status, 0);
  EXPECT_NE(unknown.out.find("Unknown (unknown) \u2014 confidence 0.30, family unknown\n"), std::string::npos)
      << unknown.out;
  EXPECT_NE(unknown.out.find(
                "\n  also possible: null_deref \u2014 A null-pointer access cannot be ruled out without a clear EXCCAUSE.\n"),
            std::string::npos)
      << unknown.out;
}

// Input without a panic signature is an ordinary outcome: exit 0, one plain sentence, and under
// --json a report with ok false and the input echoed as raw_excerpt.
TEST(DiagnoseCommand, TextWithoutACrashIsNotAFailure) {
  QuietBench bench;
  ProcessResult r = bench.run({"diagnose", "--serial", "hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No crash found: no ESP32 panic signature found in input\n");

  // The expected text fixes the JSON layout: keys in sorted order and a two-space indent.
  ProcessResult j = bench.run({"diagnose", "--serial", "hello", "--json"});
  EXPECT_EQ(j.status, 0);
  EXPECT_EQ(j.out,
            "{\n  \"engine\": \"zav-local-diagnose/0.1.0\",\n  \"error\": \"no ESP32 panic signature found in input\",\n"
            "  \"ok\": false,\n  \"raw_excerpt\": \"hello\"\n}\n");
}

// Because the default device's port does not exist, an attempted capture would fail with a port
// error; getting kNoInput shows the refusal comes first. An empty --serial is refused even
// alongside --capture-ms, so empty text does not turn into a capture.
TEST(DiagnoseCommand, NoInputIsRefusedWithoutTouchingAPort) {
  QuietBench bench;
  // A configured default device whose port does not exist: a capture would fail differently.
  write_file(bench.config_file(), R"({"version":"1","default_device":{"port":"/dev/zav-no-such-port","baud":115200}})");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"diagnose"}, {"diagnose", "--serial", ""},
                                               {"diagnose", "--serial", "", "--capture-ms", "100"}}) {
    ProcessResult r = bench.run(args);
    // The three argument lists have lengths 1, 3 and 5, so the size alone tells which one failed.
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_EQ(r.err, kNoInput);
    EXPECT_EQ(r.out, "");
  }
}

TEST(DiagnoseCommand, ADashIsTextAndStandardInputIsNotRead) {
  QuietBench bench;
  // A crash waiting on standard input, from a file and from a pipe: "-" is
  // classified as the one-character text it is.
  std::filesystem::path log = bench.root() / "crash.log";
  write_file(log, crash_fixture("assert_failed.log"));
  ProcessOptions options;
  options.env = bench.env;
  // The shell redirects the file itself onto standard input rather than a pipe; $0 is the binary
  // and $1 the log, and exec makes the shell become zav so the status is zav's own.
  ProcessResult from_file = run_process(
      {"/bin/sh", "-c", "exec \"$0\" diagnose --serial - < \"$1\"", zav_binary().string(), log.string()}, options);
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  // The file holds a real crash, yet the answer is the no-crash line: only the one-character "-"
  // was classified.
  EXPECT_EQ(from_file.out, "No crash found: no ESP32 panic signature found in input\n");

  // Here the second argument is written to standard input through a pipe; raw_excerpt "-" shows
  // the argument was read, not the brownout text waiting there.
  ProcessResult from_pipe = bench.run({"diagnose", "--serial", "-", "--json"}, crash_fixture("brownout.log"));
  ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;
  json report = json::parse(from_pipe.out);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["raw_excerpt"], "-");
}

TEST(DiagnoseCommand, UnicodeBlanksInTheGivenText) {
  QuietBench bench;
  // A no-break space where the firmware printed a blank: still the same panic.
  ProcessResult nbsp = bench.run({"diagnose", "--serial",
                                  "Guru Meditation Error: Core\u00a00 panic'ed (LoadProhibited)\r\n"
                                  "EXCCAUSE: 0x0000001c\r\nEXCVADDR: 0x00000000\r\n"});
  // The lines also end in CR LF; the same 0.96 null-pointer headline as the plain fixture shows
  // neither the no-break space nor the carriage returns changed the result.
  EXPECT_EQ(nbsp.status, 0) << nbsp.err;
  EXPECT_TRUE(nbsp.out.starts_with("Null-pointer dereference (null_deref) \u2014 confidence 0.96")) << nbsp.out;
}

TEST(DiagnoseCommand, ACaptureFromTheBoard) {
  QuietBench bench;
  PtyPair board;
  std::string crash = crash_fixture("divide_by_zero.log");
  // The crash is sent before zav starts, so it must still be readable when zav opens the port
  // during its 1500 ms capture window.
  board.send(crash);
  ProcessResult r = bench.run({"diagnose", "--capture-ms", "1500", "--port", board.port(), "--baud", "115200", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json report = json::parse(r.out);
  EXPECT_EQ(report["crash_class"], "divide_by_zero");
  EXPECT_EQ(report["cpu"], 1);
  EXPECT_EQ(report["exception_cause"], 6);
  // port_baud reports the rate zav set on the terminal, so this checks that --baud was applied to
  // the port.
  EXPECT_EQ(board.port_baud(), 115200u);

  // The rate and port come from the configured device when not given.
  write_file(bench.config_file(), json{{"version", "1"}, {"default_device", {{"port", board.port()}, {"baud", 57600}}}}.dump());
  board.send(crash_fixture("brownout.log"));
  ProcessResult configured = bench.run({"diagnose", "--capture-ms", "1500"});
  ASSERT_EQ(configured.status, 0) << configured.err;
  EXPECT_TRUE(configured.out.starts_with("Brownout reset (brownout)")) << configured.out;
  EXPECT_EQ(board.port_baud(), 57600u);
}

TEST(DiagnoseCommand, AFloodingBoardIsRefusedAtTheCaptureLimit) {
  QuietBench bench;
  PtyPair board;
  // 48 << 20 is 50331648 bytes, three times the 16777216-byte limit named in the error, so the
  // size cap ends the capture and not the 60000 ms window.
  ProcessResult r = run_during_flood(board, size_t{48} << 20, [&] {
    return bench.run({"diagnose", "--capture-ms", "60000", "--port", board.port()});
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: capture stopped: the board sent more than 16777216 bytes (the most one capture holds) within the "
            "60000 ms window\n");
}

TEST(DiagnoseCommand, AFailedCaptureIsAFailureNotACleanLog) {
  QuietBench bench;
  // No --port and no configuration means no port to open, which is an error with a hint rather
  // than an empty capture.
  ProcessResult no_port = bench.run({"diagnose", "--capture-ms", "100"});
  EXPECT_EQ(no_port.status, 1);
  EXPECT_EQ(no_port.err,
            "error: No port specified and no default port in config. Run `zav init` or pass --port explicitly.\n");

  std::string missing = (bench.root() / "ttyUSB9").string();
  ProcessResult unopened = bench.run({"diagnose", "--capture-ms", "100", "--port", missing});
  EXPECT_EQ(unopened.status, 1);
  EXPECT_EQ(unopened.out, "");
  EXPECT_TRUE(unopened.err.starts_with("error: ")) << unopened.err;
  EXPECT_NE(unopened.err.find(missing), std::string::npos) << unopened.err;
  // A port that cannot be opened must fail with its path named, never read as a clean log with no
  // crash in it.
  EXPECT_EQ(unopened.err.find("No crash found"), std::string::npos) << unopened.err;

  // Given text wins: the broken port is never opened.
  ProcessResult text_wins = bench.run({"diagnose", "--serial", "hello", "--capture-ms", "100", "--port", missing});
  EXPECT_EQ(text_wins.status, 0) << text_wins.err;
  EXPECT_EQ(text_wins.out, "No crash found: no ESP32 panic signature found in input\n");
}

}  // namespace
}  // namespace zav::test
