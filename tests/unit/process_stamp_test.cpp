/*
 * Checks that a stamp made of a pid and an optional start time tells a live process from one that
 * ended or whose id was taken over. A differing start time, a pid of 0 or −1, and a killed child
 * all count as not running.
 */
#include "platform/process_stamp.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "platform/process.h"

namespace zav::platform {
namespace {

using namespace std::chrono_literals;

TEST(ProcessStamp, TellsARunningProcessFromOneThatEnded) {
  ProcessStamp me = current_process_stamp();
  ASSERT_TRUE(me.started);
  auto child = start_piped("/bin/sleep", {"sleep", "600"}, ChildStdin::empty);
  ASSERT_TRUE(child.ok());
  ProcessStamp sleeper{child->pid(), process_start_time(child->pid())};
  ASSERT_TRUE(sleeper.started);

  struct Case {
    const char* what;
    ProcessStamp stamp;
    bool runs;
  };
  const Case running[] = {
      {"this process", me, true},
      {"this process's id without a start time", {me.pid, std::nullopt}, true},
      {"a process that took over this id later", {me.pid, *me.started + 1}, false},
      {"a running child", sleeper, true},
      {"no id", {0, std::nullopt}, false},
      {"a process group's number", {-1, std::nullopt}, false},
  };
  for (const auto& c : running) EXPECT_EQ(process_runs(c.stamp), c.runs) << c.what;

  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  ASSERT_TRUE(child->wait_for_exit(60s).ok());
  // A killed child that has not been reaped has no start time either, and its stamp reads as not
  // running before and after the reap.
  EXPECT_FALSE(process_runs(sleeper)) << "killed, not yet reaped";
  EXPECT_FALSE(process_start_time(sleeper.pid));
  ASSERT_TRUE(child->reap().ok());
  EXPECT_FALSE(process_runs(sleeper)) << "reaped";
  EXPECT_FALSE(process_runs(ProcessStamp{sleeper.pid, std::nullopt})) << "reaped, by its id alone";
}

}  // namespace
}  // namespace zav::platform
