#pragma once
// A local zav-sdk-c checkout with edits newer than the Arduino library synced
// from it, on a bench without arduino-cli (so the library lies in the default
// sketchbook): the state in which a flash warns before it goes on.

#include <filesystem>
#include <string>

#include "support/zav_bench.h"

namespace zav::test {

struct StaleCSdk {
  std::filesystem::path checkout;
  std::filesystem::path source;           // the checkout's one source file
  std::filesystem::file_time_type synced;  // when the library was synced
  std::string warning;                     // the warning's text, no indent and no line end
};

// Made under the bench's root, with the source dated 10 s after the sync and
// ZAV_SDK_C_SRC pointing at the checkout.
StaleCSdk make_stale_c_sdk(ZavBench& bench);

}  // namespace zav::test
