// zav flash warns when a local zav-sdk-c checkout has edits that the installed
// Arduino library does not have yet, and goes on.

#include <gtest/gtest.h>

#include "support/fake_tools.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace fs = std::filesystem;

TEST(CSdkWarning, FlashWarnsAboutANewerCheckoutAndGoesOn) {
  ZavBench bench;
  install_fake_tools(bench, {"pio"});
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  bench.env["ZAV_NO_NUDGE"] = "1";

  const fs::path checkout = bench.root() / "checkouts" / "zav-sdk-c";
  write_file(checkout / "library.properties", "name=zav\nversion=1.0.0\n");
  write_file(checkout / "src" / "zav_core.c", "int zav_core;\n");
  bench.env["ZAV_SDK_C_SRC"] = checkout.string();
  // No arduino-cli on PATH: the library lies in the default sketchbook.
  const fs::path meta = bench.home() / "Arduino" / "libraries" / "zav" / ".zav_sync_meta";
  write_file(meta, "synced_from=x\n");
  const auto synced = fs::last_write_time(meta);

  const fs::path sketch = bench.root() / "work" / "blink";
  fs::create_directories(sketch);
  fs::copy(fixtures_dir() / "sketches" / "blink", sketch, fs::copy_options::recursive);
  const fs::path port = bench.root() / "ttyACM0";
  write_file(port, "");
  const std::string warning = "  warning: local zav-sdk-c at " + checkout.string() +
                              " has edits newer than the synced Arduino library — run `python " +
                              (checkout / "tools" / "sync_arduino_lib.py").string() + "` before flashing\n";

  struct Case {
    std::chrono::seconds source_offset;
    bool warns;
  } cases[] = {{std::chrono::seconds(10), true}, {std::chrono::seconds(-10), false}};
  for (const auto& c : cases) {
    fs::last_write_time(checkout / "src" / "zav_core.c", synced + c.source_offset);
    ProcessResult r = bench.run({"flash", sketch.string(), "--board", "uno", "--port", port.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warns) << r.err;
  }
}

}  // namespace zav::test
