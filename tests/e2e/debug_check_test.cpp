// `zav debug check` over work folders that links have made endless: the
// search for a built ELF still ends, with the ELF a session would load.
#include <gtest/gtest.h>

#include "support/zav_bench.h"

namespace zav::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DebugCheckWorkFolders, LinksBackToAParentDoNotMakeTheSearchEndless) {
  ZavBench bench;
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  bench.env["ZAV_NO_NUDGE"] = "1";
  fs::path project = bench.tmp() / "zav_pio" / "blink";
  fs::path elf = project / ".pio" / "build" / "esp32dev" / "firmware.elf";
  write_file(elf, "elf");
  // Each link doubles the tree below it at every level a walk that follows
  // links blindly goes down.
  fs::create_directory_symlink("..", project / "up");
  fs::create_directory_symlink(bench.tmp() / "zav_pio", project / "again");

  // The limit only turns a hang into a failure; the search takes milliseconds.
  ProcessResult r = bench.run({"debug", "check", "--board", "esp32dev"}, "", 60s);
  ASSERT_FALSE(r.timed_out) << "the ELF search did not end";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("elf:            " + elf.string() + "\n")) << r.out;
}

}  // namespace
}  // namespace zav::test
