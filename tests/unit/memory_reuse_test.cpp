// Giving freed memory back from many threads at once, each for the first time
// in a fresh process: what the tool threads of a fresh server do after a burst
// of calls. Under AddressSanitizer glibc's heap is not the one in use, and a
// call into it from two threads at once, before it was ever set up, crashed.
#include <gtest/gtest.h>

#include <string>

#include "support/process_runner.h"

namespace zav::platform {
namespace {

// The crash took one fresh process in a few: enough runs to see it.
constexpr int kFreshProcesses = 20;

TEST(MemoryReuse, ManyThreadsGivingBackAtOnceInAFreshProcessEndCleanly) {
  for (int run = 0; run < kFreshProcesses; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    test::ProcessResult result = test::run_process({ZAV_MEMORY_REUSE_RACE_PATH}, test::ProcessOptions{});
    ASSERT_FALSE(result.timed_out);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace zav::platform
