// Ctrl+C and SIGTERM take a guarded file along and still end the process as
// they did before; each case runs in a child process of its own.
#include "platform/interrupt_removal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "support/zav_bench.h"

namespace zav {
namespace {

namespace fs = std::filesystem;

// The wait status of a child that runs `body` and then ends with status 0.
int child_status(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool killed_by(int status, int signal_number) { return WIFSIGNALED(status) && WTERMSIG(status) == signal_number; }

TEST(RemovedOnInterrupt, TheSignalRemovesTheFileAndEndsTheProcessAsBefore) {
  test::TempDir dir;
  const fs::path file = dir.path() / "page.html";
  const fs::path other = dir.path() / "other.html";
  struct Case {
    const char* what;
    int signal_number;
    std::function<void()> before;  // what the process had set up for the signal
    bool guard_dropped;
    bool other_guarded;  // a second guard, on `other`, lives on
    bool removed;
    std::function<bool(int)> ended;
  } cases[] = {
      {"Ctrl+C", SIGINT, [] {}, false, false, true, [](int s) { return killed_by(s, SIGINT); }},
      {"SIGTERM", SIGTERM, [] {}, false, false, true, [](int s) { return killed_by(s, SIGTERM); }},
      {"after the guard went", SIGTERM, [] {}, true, false, false, [](int s) { return killed_by(s, SIGTERM); }},
      {"after the guard went, beside one that lives", SIGTERM, [] {}, true, true, false,
       [](int s) { return killed_by(s, SIGTERM); }},
      {"a signal started ignored", SIGINT, [] { ::signal(SIGINT, SIG_IGN); }, false, false, false,
       [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 0; }},
      {"a handler of the process's own", SIGTERM, [] { ::signal(SIGTERM, [](int) { ::_exit(42); }); }, false, false,
       true, [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 42; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(file, "page");
    test::write_file(other, "page");
    int status = child_status([&] {
      c.before();
      std::optional<platform::RemovedOnInterrupt> guard(std::in_place, file);
      if (c.guard_dropped) guard.reset();
      std::optional<platform::RemovedOnInterrupt> second;
      if (c.other_guarded) second.emplace(other);
      ::raise(c.signal_number);
    });
    EXPECT_TRUE(c.ended(status)) << "wait status " << status;
    EXPECT_EQ(fs::exists(file), !c.removed);
    if (c.other_guarded) {
      EXPECT_FALSE(fs::exists(other));
    }
  }
}

}  // namespace
}  // namespace zav
