/*
 * Gives tests a process identity that is known to be dead, and waits for a pid to end.
 * ended_process_stamp starts a real sleep, records its id and start time while it runs, then kills
 * and reaps it. process_ends_within polls /proc/<pid>/stat every 20 ms until the entry is empty or
 * shows a zombie.
 */
#include "support/ended_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "platform/process.h"
#include "support/zav_bench.h"

namespace zav::test {

platform::ProcessStamp ended_process_stamp() {
  auto child = platform::start_piped("/bin/sleep", {"sleep", "60"}, platform::ChildStdin::empty);
  EXPECT_TRUE(child.ok());
  // When the start fails, the EXPECT has already failed the test, and an empty stamp is returned.
  if (!child.ok()) return {};
  // The start time is read while the sleep is still running, so the stamp matches a process that
  // really existed.
  platform::ProcessStamp stamp{child->pid(), platform::process_start_time(child->pid())};
  EXPECT_TRUE(stamp.started);
  ::kill(child->pid(), SIGKILL);
  EXPECT_TRUE(child->reap().ok());
  return stamp;
}

bool process_ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The state follows the command name, which may hold ')' itself.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t name_end = stat.rfind(')');
    // An empty read counts as gone; rfind finds the last ')', so for "123 (a) b) Z 1" the
    // comparison sees " Z ".
    if (stat.empty() || (name_end != std::string::npos && stat.compare(name_end + 1, 3, " Z ") == 0)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace zav::test
