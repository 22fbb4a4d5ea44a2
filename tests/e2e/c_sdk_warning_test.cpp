// zav flash warns when a local zav-sdk-c checkout has edits that the installed
// Arduino library does not have yet, and goes on.

#include <gtest/gtest.h>

#include "support/fake_tools.h"
#include "support/stale_c_sdk.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace fs = std::filesystem;

TEST(CSdkWarning, FlashWarnsAboutANewerCheckoutAndGoesOn) {
  ZavBench bench;
  install_fake_tools(bench, {"pio"});
  bench.env[kFakeStandInBuilds] = "1";
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  bench.env["ZAV_NO_NUDGE"] = "1";
  const StaleCSdk sdk = make_stale_c_sdk(bench);
  const fs::path sketch = copy_sketch_fixture(bench, "blink");
  const fs::path port = fake_port_file(bench);

  struct Case {
    std::chrono::seconds source_offset;
    bool warns;
  } cases[] = {{std::chrono::seconds(10), true}, {std::chrono::seconds(-10), false}};
  for (const auto& c : cases) {
    fs::last_write_time(sdk.source, sdk.synced + c.source_offset);
    ProcessResult r = bench.run({"flash", sketch.string(), "--board", "uno", "--port", port.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("  " + sdk.warning + "\n") != std::string::npos, c.warns) << r.err;
    EXPECT_NE(r.out.find("  ✓ Upload complete"), std::string::npos) << r.out;
  }
}

}  // namespace zav::test
