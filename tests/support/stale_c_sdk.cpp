/*
 * Lays out a checkout and a synced library's meta file under the bench, dates the checkout's
 * source 10 seconds after the meta file so its edits look newer than the sync, and composes the
 * warning a flash prints in that state.
 */
#include "support/stale_c_sdk.h"

namespace zav::test {
namespace fs = std::filesystem;

StaleCSdk make_stale_c_sdk(ZavBench& bench) {
  StaleCSdk sdk;
  sdk.checkout = bench.root() / "checkouts" / "zav-sdk-c";
  sdk.source = sdk.checkout / "src" / "zav_core.c";
  write_file(sdk.checkout / "library.properties", "name=zav\nversion=1.0.0\n");
  write_file(sdk.source, "int zav_core;\n");
  bench.env["ZAV_SDK_C_SRC"] = sdk.checkout.string();
  const fs::path meta = bench.home() / "Arduino" / "libraries" / "zav" / ".zav_sync_meta";
  write_file(meta, "synced_from=x\n");
  // Read back from the file system, so the 10 s gap is measured on the file system's own
  // timestamps.
  sdk.synced = fs::last_write_time(meta);
  fs::last_write_time(sdk.source, sdk.synced + std::chrono::seconds(10));
  sdk.warning = "warning: local zav-sdk-c at " + sdk.checkout.string() +
                " has edits newer than the synced Arduino library — run `python " +
                (sdk.checkout / "tools" / "sync_arduino_lib.py").string() + "` before flashing";
  return sdk;
}

}  // namespace zav::test
