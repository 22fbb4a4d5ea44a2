/*
 * Checks run_tool and run_tool_streamed by launching small /bin/sh scripts from a per-test
 * temporary folder, then comparing the captured streams, exit codes, time-limit results and error
 * text. The Runner fixture owns the TempDir, so each test's scripts, markers and pid files are
 * removed with it. Collected gathers the lines a streamed run passes to its callback. The /proc
 * and pid-file helpers let the kill tests confirm that a tool's grandchildren really end. The
 * final tests check the pure helpers ToolError, combine_output, error_lines and split_lines on
 * fixed inputs.
 */
#include "tools/run/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/zav_bench.h"

namespace zav::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::TempDir;

class Runner : public ::testing::Test {
 protected:
  // Writes a /bin/sh script into the private temp folder and gives its path.
  std::string script(const std::string& name, const std::string& body) {
    // The shebang is put in front here so bodies can be plain shell text; the returned path is
    // executed directly by run_tool, with no shell in between.
    fs::path path = dir_.path() / name;
    test::write_script(path, "#!/bin/sh\n" + body);
    return path.string();
  }
  fs::path path(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
};

// The callback captures this, so a Collected must outlive any run it is handed to.
struct Collected {
  std::vector<std::string> lines;
  LineCallback callback() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

// True when the process is gone or only a zombie waiting to be reaped.
bool process_dead(pid_t pid) {
  // When the stat file cannot be opened, the pid no longer exists at all, which counts as dead.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string content((std::istreambuf_iterator<char>(stat)), {});
  // The command name sits in parentheses and may itself hold ')' or spaces, so the state letter is
  // found two bytes after the last ')': in "123 (sleep) Z 1 ...", close + 2 points at 'Z'.
  auto close = content.rfind(')');
  // The size check keeps the index in range when the file is cut short; a missing ')' counts as
  // alive.
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

bool becomes_dead(pid_t pid) {
  // Polls every 20 ms for up to 10 s, because a SIGKILL and the reaping that follows are not
  // instant.
  for (auto until = steady_clock::now() + seconds(10); steady_clock::now() < until;) {
    if (process_dead(pid)) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

pid_t read_pid(const fs::path& file) {
  // Waits for the trailing newline that the script's echo writes, so a half-written number is
  // never parsed; gives -1 after 5 s so callers can fail with ASSERT_GT.
  for (auto until = steady_clock::now() + seconds(5); steady_clock::now() < until;) {
    std::string text = test::read_file(file);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(milliseconds(10));
  }
  return -1;
}

TEST_F(Runner, CapturesBothStreamsAndTheExitCode) {
  auto tool = script("t", "echo out; echo err >&2; exit 7\n");
  // The second argument is the time limit in seconds, as the "after 1s" text in the time-out test
  // shows.
  ToolOutput out = run_tool({tool}, 30);
  EXPECT_EQ(out.stdout, "out\n");
  EXPECT_EQ(out.stderr, "err\n");
  EXPECT_EQ(out.code, 7);
  EXPECT_FALSE(out.success);

  ToolOutput ok = run_tool({script("ok", "echo fine\n")}, 30);
  EXPECT_EQ(ok.code, 0);
  EXPECT_TRUE(ok.success);
}

TEST_F(Runner, ArgumentsReachTheToolUnchangedWithoutAShell) {
  auto tool = script("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  // Spaces, a variable, shell metacharacters, an empty string and a glob would all be changed by a
  // shell; the bracketed echo proves each arrives as one unchanged argument.
  ToolOutput out = run_tool({tool, "two words", "$HOME", "a;b|c", "", "*"}, 30);
  EXPECT_EQ(out.stdout, "[two words]\n[$HOME]\n[a;b|c]\n[]\n[*]\n");
}

TEST_F(Runner, StandardInputIsInherited) {
  // The tool reports where its fd 0 points, and the test compares that with this process's own
  // standard input.
  auto tool = script("stdin", "readlink /proc/$$/fd/0\n");
  ToolOutput out = run_tool({tool}, 30);
  std::error_code ec;
  auto ours = fs::read_symlink("/proc/self/fd/0", ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(out.stdout, ours.string() + "\n");
}

TEST_F(Runner, MissingExecutable) {
  // Covers both a bare name that must be looked up and an absolute path that does not exist; both
  // give the same text and code -1.
  for (std::string tool : {std::string("zav-no-such-tool-4711"), path("absent").string()}) {
    ToolOutput out = run_tool({tool, "--version"}, 30);
    EXPECT_EQ(out.stdout, "");
    EXPECT_EQ(out.stderr, "Executable not found: " + tool);
    EXPECT_EQ(out.code, -1);
    EXPECT_FALSE(out.success);

    Collected got;
    // The streamed form reports the same text as an error result and never calls the callback.
    StreamedRun run{{tool}, {}, std::nullopt};
    auto result = run_tool_streamed(run, got.callback());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), "Executable not found: " + tool);
    EXPECT_TRUE(got.lines.empty());
  }
}

TEST_F(Runner, AFileThatCannotBeExecutedIsAnIoError) {
  test::write_file(path("plain.txt"), "not a program\n");
  ToolOutput out = run_tool({path("plain.txt").string()}, 30);
  EXPECT_EQ(out.code, -1);
  // rfind with position 0 is a prefix test: it returns 0 only when stderr starts with "IO error:
  // ".
  EXPECT_EQ(out.stderr.rfind("IO error: ", 0), 0u) << out.stderr;
}

TEST_F(Runner, TimeOutEndsTheRunWithCode124) {
  // exec makes sleep replace the shell, so the time-out has to end the tool process itself; output
  // written before the limit stays in stdout.
  auto tool = script("slow", "echo before; echo noise >&2; exec sleep 30\n");
  auto start = steady_clock::now();
  ToolOutput out = run_tool({tool}, 1);
  auto took = steady_clock::now() - start;
  EXPECT_EQ(out.code, 124);
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.stdout, "before\n");
  // The stderr noise is replaced by the time-out message, which names the limit and the tool.
  EXPECT_EQ(out.stderr, "Command timed out after 1s: " + tool);
  // The run must last about the full 1 s limit, and the kill must not wait for the 30 s sleep.
  EXPECT_GE(took, milliseconds(900));
  EXPECT_LT(took, seconds(5));
}

TEST_F(Runner, ZeroLimitEndsARunningToolAtOnce) {
  auto start = steady_clock::now();
  // A zero limit does not mean unlimited: the tool is ended at once with code 124.
  ToolOutput out = run_tool({script("slow", "exec sleep 30\n")}, 0);
  EXPECT_EQ(out.code, 124);
  EXPECT_LT(steady_clock::now() - start, seconds(5));
}

TEST_F(Runner, HugeLimitsMeanNoLimit) {
  // Each of these large limits must still let a quick tool run to its normal end.
  for (uint64_t limit : {uint64_t{4'294'967}, uint64_t{4'294'968}, UINT64_MAX}) {
    ToolOutput out = run_tool({script("quick", "echo done\n")}, limit);
    EXPECT_EQ(out.code, 0) << limit;
    EXPECT_EQ(out.stdout, "done\n");
  }
}

// Runs a time-limited tool run with a bound of its own: when the kill of the
// tool's tree is broken, the test fails within a minute and says so, instead
// of hanging until the test runner gives up. The processes named in the pid
// files are then ended so the run can return.
ToolOutput run_with_bound(const std::function<ToolOutput()>& run, const std::vector<fs::path>& pid_files) {
  // The run goes on its own thread so the wait can be bounded; future.get below still blocks until
  // run_tool returns, which is why the pids are killed first.
  auto future = std::async(std::launch::async, run);
  if (future.wait_for(seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the run went on a minute past its 1 s limit: the tool's process tree was not ended";
    for (const fs::path& file : pid_files)
      if (pid_t pid = read_pid(file); pid > 0) ::kill(pid, SIGKILL);
  }
  return future.get();
}

TEST_F(Runner, GrandchildOfATimedOutToolIsKilledToo) {
  // The shell writes its own pid to "pid.self" and the pid of a background sleep to "pid", then
  // execs a sleep of its own; the background sleep is the grandchild that must die too.
  auto tool = script("parent", "echo $$ > \"$1.self\"\nsleep 300 &\necho $! > \"$1\"\nexec sleep 300\n");
  auto start = steady_clock::now();
  ToolOutput out = run_with_bound([&] { return run_tool({tool, path("pid").string()}, 1); },
                                  {path("pid.self"), path("pid")});
  EXPECT_EQ(out.code, 124);
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  pid_t grandchild = read_pid(path("pid"));
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(becomes_dead(grandchild));
}

TEST_F(Runner, GrandchildThatOutlivesItsParentCannotHoldTheRunPastTheLimit) {
  // The parent exits at once; its child keeps the output pipes open.
  auto tool = script("parent", "sleep 300 &\necho $! > \"$1\"\necho started\nexit 0\n");
  auto start = steady_clock::now();
  // The parent exits with 0 at once; the run must not wait for end-of-file on pipes that the
  // orphaned sleep still holds.
  ToolOutput out = run_with_bound([&] { return run_tool({tool, path("pid").string()}, 1); }, {path("pid")});
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.stdout, "started\n");
  pid_t grandchild = read_pid(path("pid"));
  ASSERT_GT(grandchild, 0);
  // Even after a normal exit, the leftover grandchild is ended.
  EXPECT_TRUE(becomes_dead(grandchild));
}

TEST_F(Runner, MegabytesOnBothStreamsAreCapturedWhole) {
  // 5 MiB matches the 5242880 bytes the script writes to each stream.
  constexpr size_t kSize = 5 * 1024 * 1024;
  // Standard error first: a runner reading only standard output would stall.
  auto tool = script("loud",
                     "head -c 5242880 /dev/zero | tr '\\0' e >&2\n"
                     "head -c 5242880 /dev/zero | tr '\\0' o\n"
                     "head -c 1024 /dev/zero | tr '\\0' E >&2\n");
  ToolOutput out = run_tool({tool}, 120);
  ASSERT_EQ(out.code, 0) << out.stderr.substr(0, 200);
  EXPECT_EQ(out.stdout, std::string(kSize, 'o'));
  EXPECT_EQ(out.stderr, std::string(kSize, 'e') + std::string(1024, 'E'));
}

TEST_F(Runner, ASignalKilledToolIsAFailure) {
  struct Case {
    std::string body;
    int code;
  } cases[] = {{"kill -KILL $$\n", 128 + SIGKILL}, {"kill -TERM $$\n", 128 + SIGTERM}, {"kill -SEGV $$\n", 128 + SIGSEGV}};
  for (const auto& c : cases) {
    auto tool = script("killed", "echo dying\n" + c.body);
    ToolOutput out = run_tool({tool}, 30);
    EXPECT_EQ(out.code, c.code) << c.body;
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.stdout, "dying\n");

    Collected got;
    StreamedRun run{{tool}, {}, std::nullopt};
    StreamedResult result = *run_tool_streamed(run, got.callback());
    EXPECT_EQ(result.code, c.code) << c.body;
    // The streamed run also stores the code in run.code, alongside the returned result.
    EXPECT_EQ(run.code, c.code);
  }
}

TEST_F(Runner, OutputThatIsNotUtf8IsKeptWithReplacement) {
  // \377 is not valid UTF-8 and becomes U+FFFD (EF BF BD); the valid two-byte é on stderr passes
  // through unchanged.
  auto tool = script("bytes", "printf 'main.c:1: error: bad \\377 byte\\n'\nprintf 'caf\\303\\251\\n' >&2\n");
  ToolOutput out = run_tool({tool}, 30);
  EXPECT_EQ(out.stdout, "main.c:1: error: bad \xEF\xBF\xBD byte\n");
  EXPECT_EQ(out.stderr, "caf\xC3\xA9\n");

  auto streamed = script("lines", "printf 'a\\nb\\376\\nc\\n'\nprintf 'x\\377y\\n' >&2\n");
  Collected got;
  StreamedRun run{{streamed}, {}, std::nullopt};
  StreamedResult result = *run_tool_streamed(run, got.callback());
  // Lines come from stdout first and then stderr, each bad byte replaced; result.output keeps the
  // newlines.
  EXPECT_EQ(got.lines, (std::vector<std::string>{"a", "b\xEF\xBF\xBD", "c", "x\xEF\xBF\xBDy"}));
  EXPECT_EQ(result.output, "a\nb\xEF\xBF\xBD\nc\nx\xEF\xBF\xBDy\n");
}

TEST_F(Runner, StreamedRunHandsOverStdoutLinesThenStderrLinesAfterTheToolEnded) {
  // The script touches the marker only after all of its output, so every callback seeing the
  // marker shows lines are handed over only after the tool ended.
  auto tool = script("stream", "printf 'a\\n\\nb'\nprintf 'e1\\r\\ne2\\n' >&2\ntouch \"$1\"\nexit 3\n");
  fs::path marker = path("ended");
  std::vector<bool> ended_when_called;
  std::vector<std::string> lines;
  StreamedRun run{{tool, marker.string()}, {}, std::nullopt};
  StreamedResult result = *run_tool_streamed(run, [&](const std::string& line) {
    lines.push_back(line);
    ended_when_called.push_back(fs::exists(marker));
  });
  // The callback gets lines without their ends: CR LF is stripped, an empty line is kept, and the
  // unterminated "b" still counts.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b", "e1", "e2"}));
  EXPECT_EQ(ended_when_called, std::vector<bool>(5, true));
  // The output is stdout, a newline, then raw stderr with its CR kept; run.stderr keeps the raw
  // text too.
  EXPECT_EQ(result.output, "a\n\nb\ne1\r\ne2\n");
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(run.stderr, "e1\r\ne2\n");
  EXPECT_EQ(run.code, std::optional<int32_t>(3));
}

TEST_F(Runner, StreamedRunLeavesOutBlankStderr) {
  auto tool = script("blank", "echo one\nprintf '  \\n\\t\\n' >&2\n");
  Collected got;
  StreamedRun run{{tool}, {}, std::nullopt};
  StreamedResult result = *run_tool_streamed(run, got.callback());
  // Whitespace-only stderr adds no lines, and output is just "one" without its newline, while
  // run.stderr still holds the blank text.
  EXPECT_EQ(got.lines, std::vector<std::string>{"one"});
  EXPECT_EQ(result.output, "one");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(run.stderr, "  \n\t\n");
}

TEST_F(Runner, StreamedRunReadsLongLinesAcrossBufferBoundaries) {
  // Lines longer than the 8 KiB read buffer, with CR LF ends.
  auto tool = script("long", "head -c 20000 /dev/zero | tr '\\0' x\nprintf '\\r\\nshort\\r\\n'\n");
  Collected got;
  StreamedRun run{{tool}, {}, std::nullopt};
  StreamedResult result = *run_tool_streamed(run, got.callback());
  // The 20000-byte line comes out whole, without the CR of its CR LF end.
  EXPECT_EQ(got.lines, (std::vector<std::string>{std::string(20000, 'x'), "short"}));
  EXPECT_EQ(result.code, 0);
}

TEST_F(Runner, RunsSideBySideOnSeveralThreads) {
  // The 0.2 s sleep makes the eight runs overlap; each echoes its own index, so crossed pipes or
  // results between threads would show.
  auto tool = script("id", "sleep 0.2\necho \"$1\"\n");
  std::vector<std::thread> threads;
  std::vector<ToolOutput> outs(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { outs[i] = run_tool({tool, std::to_string(i)}, 30); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(outs[i].code, 0);
    EXPECT_EQ(outs[i].stdout, std::to_string(i) + "\n");
  }
}

// Each ToolError kind renders a fixed prefix, or the bare message, and to_error carries the same
// text.
TEST(ToolErrorText, FixedTextForms) {
  struct Case {
    ToolError error;
    std::string text;
  } cases[] = {
      {ToolError::executable_not_found("pio"), "Executable not found: pio"},
      {ToolError::timed_out("upload"), "Command timed out: upload"},
      {ToolError::message("no sketch"), "no sketch"},
      {ToolError::io("Permission denied"), "IO error: Permission denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.to_error().message(), c.text);
  }
}

// Both streams are trimmed, including Unicode spaces such as NBSP and ideographic space; the
// non-empty ones are joined with a newline, and two empty streams give "".
TEST(CombineOutput, TrimsAndJoinsTheNonEmptyStreams) {
  struct Case {
    std::string out, err, combined;
  } cases[] = {
      {"  \n", "boom\n", "boom"},
      {"", "", ""},
      {"\tcompiled\n", "", "compiled"},
      {"out\n", "  err  ", "out\nerr"},
      {"\xC2\xA0nbsp\xE3\x80\x80", "\xE2\x80\xA8", "nbsp"},  // Unicode white space at both ends
  };
  for (const auto& c : cases) {
    ToolOutput o;
    o.stdout = c.out;
    o.stderr = c.err;
    EXPECT_EQ(combine_output(o), c.combined) << c.out << "|" << c.err;
  }
}

TEST(ErrorLines, KeepsLowerCaseErrorLinesInOrder) {
  // A line is kept when it contains a lower-case "error:" anywhere, even after another prefix; its
  // CR is removed and "Error:" does not match.
  EXPECT_EQ(error_lines("a\nerror: x\r\nError: y\nwarning: error: z\n"),
            (std::vector<std::string>{"error: x", "warning: error: z"}));
  EXPECT_TRUE(error_lines("").empty());
  EXPECT_TRUE(error_lines("all good\n").empty());
}

TEST(SplitLines, DropsLineEndsAndNoLineAfterTheLastFeed) {
  // CR LF and LF ends are both dropped, a final feed adds no empty line, a lone "\n" is one empty
  // line, and "" gives none.
  EXPECT_EQ(split_lines("e1\r\ne2\n"), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(split_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split_lines("\n"), std::vector<std::string>{""});
  EXPECT_TRUE(split_lines("").empty());
}

}  // namespace
}  // namespace zav::tools
