// Ctrl+C, SIGTERM and a hang-up take every guarded file along, reach the tools
// that run, and still end the process as they did before, whatever order the
// guards and the tools came in; each case runs in a child process of its own.
#include "platform/ending_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/process.h"
#include "support/ended_process.h"
#include "support/zav_bench.h"

namespace zav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The wait status of a child that runs `body` and then ends with status 0.
int child_status(const std::function<void()>& body) {
  // The child runs the body and leaves through _exit(0), so it never returns into the test runner.
  // If the body ends the process by a signal or by its own exit, the wait status shows that
  // instead of 0.
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// True only when the signal itself ended the child. A handler that catches it and exits with a
// code does not count.
bool killed_by(int status, int signal_number) { return WIFSIGNALED(status) && WTERMSIG(status) == signal_number; }

TEST(RemovedOnSignal, TheSignalRemovesTheFilesReachesTheToolsAndEndsTheProcessAsBefore) {
  test::TempDir dir;
  const fs::path file = dir.path() / "page.html";
  const fs::path other = dir.path() / "other.html";
  const fs::path tool_pid = dir.path() / "tool.pid";
  // Starting the tool before or after the guards checks that the signal reaches it in either
  // order.
  enum class Tool { none, started_before_the_guards, started_after_the_guards };
  struct Case {
    const char* what;
    int signal_number;
    std::function<void()> before;  // what the process had set up for the signal
    bool guard_dropped;
    bool other_guarded;  // a second guard, on `other`, lives on
    Tool tool;
    bool removed;
    std::function<bool(int)> ended;
  } cases[] = {
      {"Ctrl+C", SIGINT, [] {}, false, false, Tool::none, true, [](int s) { return killed_by(s, SIGINT); }},
      {"SIGTERM", SIGTERM, [] {}, false, false, Tool::none, true, [](int s) { return killed_by(s, SIGTERM); }},
      {"a hang-up", SIGHUP, [] {}, false, false, Tool::none, true, [](int s) { return killed_by(s, SIGHUP); }},
      {"after the guard went", SIGTERM, [] {}, true, false, Tool::none, false,
       [](int s) { return killed_by(s, SIGTERM); }},
      {"after the guard went, beside one that lives", SIGTERM, [] {}, true, true, Tool::none, false,
       [](int s) { return killed_by(s, SIGTERM); }},
      {"a tool started after the guards", SIGTERM, [] {}, false, true, Tool::started_after_the_guards, true,
       [](int s) { return killed_by(s, SIGTERM); }},
      {"Ctrl+C, a tool started after the guards", SIGINT, [] {}, false, true, Tool::started_after_the_guards, true,
       [](int s) { return killed_by(s, SIGINT); }},
      {"a hang-up, a tool started before the guards", SIGHUP, [] {}, false, true, Tool::started_before_the_guards,
       true, [](int s) { return killed_by(s, SIGHUP); }},
      {"a signal started ignored", SIGINT, [] { ::signal(SIGINT, SIG_IGN); }, false, false, Tool::none, false,
       [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 0; }},
      {"a handler of the process's own", SIGTERM, [] { ::signal(SIGTERM, [](int) { ::_exit(42); }); }, false, false,
       Tool::none, true, [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 42; }},
  };
  // Both files are written again and the old pid file is removed first, so no case sees a file
  // that the previous case left behind or removed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(file, "page");
    test::write_file(other, "page");
    fs::remove(tool_pid);
    // Handlers are installed and signals raised only in the child, so the test runner keeps its
    // own signal setup.
    int status = child_status([&] {
      c.before();
      std::optional<platform::PipedChild> tool;
      auto start_tool = [&] {
        // A sleep of 600 seconds only ends early if the signal reaches it. Its pid goes to a file
        // because the child's memory is gone once it ends.
        tool.emplace(*platform::start_piped("/bin/sleep", {"sleep", "600"}, platform::ChildStdin::empty));
        test::write_file(tool_pid, std::to_string(tool->pid()));
      };
      if (c.tool == Tool::started_before_the_guards) start_tool();
      std::optional<platform::RemovedOnSignal> guard(std::in_place, file);
      // Dropping the guard before the signal must leave the file in place, even when a second
      // guard is still alive.
      if (c.guard_dropped) guard.reset();
      std::optional<platform::RemovedOnSignal> second;
      if (c.other_guarded) second.emplace(other);
      if (c.tool == Tool::started_after_the_guards) start_tool();
      ::raise(c.signal_number);
    });
    // In the ignored case the raise does nothing and the child exits 0 with the file kept. With
    // the process's own handler it exits 42 and the file is still removed.
    EXPECT_TRUE(c.ended(status)) << "wait status " << status;
    EXPECT_EQ(fs::exists(file), !c.removed);
    if (c.other_guarded) {
      EXPECT_FALSE(fs::exists(other));
    }
    if (c.tool != Tool::none) {
      pid_t tool = static_cast<pid_t>(std::stol(test::read_file(tool_pid)));
      // If the tool is still alive after 20 seconds it is killed with SIGKILL, so a failing case
      // leaves no process behind.
      bool ended = test::process_ends_within(tool, 20s);
      EXPECT_TRUE(ended) << "the tool outlived the signal";
      if (!ended) ::kill(tool, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace zav
