// A generated PlatformIO project whose sources use zav.h gets the C SDK library.

#include <gtest/gtest.h>

#include "support/archive_fixtures.h"
#include "support/loopback_http.h"
#include "support/scoped_cwd.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"
#include "tools/build/pio_project.h"

namespace zav::tools {
namespace fs = std::filesystem;
using test::FixtureEntry;

// With a generated PlatformIO project, the SDK is fetched only when the code includes zav.h.
TEST(CSdkProject, GeneratedProjectUsingZavHGetsTheLibrary) {
  test::TempDir dir;
  test::ScopedEnv env;
  test::LoopbackHttpServer server;
  // Each archived file's content is its own source name, so a read shows which source file was
  // copied where.
  std::vector<FixtureEntry> entries{{"sdk/", "", FixtureEntry::Kind::folder}};
  for (const char* name : {"include/zav.h", "include/zav_port.h", "src/port/zav_port_esp32_arduino.c", "library.properties"})
    entries.push_back({std::string("sdk/") + name, name});
  server.serve("/sdk.tar.gz", test::make_tar_gz(entries));
  env.set("ZAV_SDK_C_URL", server.url("/sdk.tar.gz"));
  env.set("TMPDIR", dir.path().string());
  env.unset("ZAV_SDK_C_SRC");
  test::ScopedCwd cwd(dir.path());  // no zav-sdk-c checkout above

  // Code without zav.h gets no lib/zav folder and never contacts the server.
  auto plain = generate_pio_project(std::string("void setup() {}\nvoid loop() {}\n"), std::nullopt);
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(fs::exists((*plain) / "lib" / "zav"));
  EXPECT_EQ(server.hits("/sdk.tar.gz"), 0);

  auto project = generate_pio_project(std::string("#include <zav.h>\nvoid setup() {}\nvoid loop() {}\n"), std::nullopt);
  ASSERT_TRUE(project.ok());
  const fs::path lib = (*project) / "lib" / "zav";
  // The esp32 port's .c source is installed as .cpp, with the same content.
  EXPECT_EQ(test::read_file(lib / "src" / "zav_port_esp32_arduino.cpp"), "src/port/zav_port_esp32_arduino.c");
  // The sync record starts with the archive URL from ZAV_SDK_C_URL.
  EXPECT_TRUE(test::read_file(lib / ".zav_sync_meta").starts_with("synced_from=" + server.url("/sdk.tar.gz") + "\n"));
}

}  // namespace zav::tools
