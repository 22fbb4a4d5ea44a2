#include "support/ended_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/process.h"

namespace zav::test {

platform::ProcessStamp ended_process_stamp() {
  auto child = platform::start_piped("/bin/sleep", {"sleep", "60"}, platform::ChildStdin::empty);
  EXPECT_TRUE(child.ok());
  if (!child.ok()) return {};
  platform::ProcessStamp stamp{child->pid(), platform::process_start_time(child->pid())};
  EXPECT_TRUE(stamp.started);
  ::kill(child->pid(), SIGKILL);
  EXPECT_TRUE(child->reap().ok());
  return stamp;
}

}  // namespace zav::test
