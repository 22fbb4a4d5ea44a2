/*
 * Checks run_guarded, which returns the body's status, or 101 after writing "zav: fatal error: "
 * and the exception's message to the given stream, and the terminate handler, which ends the
 * process the same way when an exception escapes another thread.
 */
#include "main/fatal_guard.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace zav {
namespace {

TEST(FatalGuard, PassesTheBodysStatusThrough) {
  std::ostringstream err;
  EXPECT_EQ(run_guarded([] { return 3; }, err), 3);
  EXPECT_EQ(err.str(), "");
}

TEST(FatalGuard, AnEscapingExceptionIsFatal) {
  std::ostringstream err;
  EXPECT_EQ(run_guarded([]() -> int { throw std::runtime_error("bad state"); }, err), 101);
  EXPECT_EQ(err.str(), "zav: fatal error: bad state\n");
  std::ostringstream err2;
  EXPECT_EQ(run_guarded([]() -> int { throw 42; }, err2), 101);
  EXPECT_EQ(err2.str(), "zav: fatal error: unknown exception\n");
}

TEST(FatalGuardDeathTest, AnExceptionEscapingAnotherThreadEndsWith101) {
  // The threadsafe style runs the death statement in a fresh process, which is needed because the
  // statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_fatal_terminate_handler();
        std::thread([] { throw std::runtime_error("worker fault"); }).join();
      },
      ::testing::ExitedWithCode(101), "zav: fatal error: worker fault");
}

}  // namespace
}  // namespace zav
