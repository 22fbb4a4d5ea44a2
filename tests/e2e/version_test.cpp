/*
 * Runs the program with --version and expects exactly its name and version on stdout, with stderr
 * empty.
 */
#include <gtest/gtest.h>

#include "support/zav_bench.h"

namespace zav::test {

TEST(Version, PrintsNameAndVersionOnStandardOutput) {
  ZavBench bench;
  ProcessResult r = bench.run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zav 0.2.40\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace zav::test
