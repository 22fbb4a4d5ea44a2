/*
 * Builds download fixtures: the SDK archive as a gzip tar under a single top folder, and a SHA-256
 * computed by the tools' own checksum code over a temporary file.
 */
#include "support/download_fixtures.h"

#include <vector>

#include "support/archive_fixtures.h"
#include "support/zav_bench.h"
#include "tools/upkeep/checksum.h"

namespace zav::test {

std::string zav_sdk_archive() {
  std::vector<FixtureEntry> entries{{"zav-sdk-c-main/", "", FixtureEntry::Kind::folder}};
  // Each source file's content is its own relative path, so the files differ and can be told apart
  // after extraction.
  for (const char* name : {"include/zav.h", "include/zav_port.h", "src/port/zav_port_esp32_arduino.c", "src/zav_core.c"})
    entries.push_back({std::string("zav-sdk-c-main/") + name, name});
  entries.push_back({"zav-sdk-c-main/library.properties", "name=zav\nversion=3.1.4\n"});
  return make_tar_gz(entries);
}

std::string sha256_of(const std::string& bytes) {
  TempDir dir;
  write_file(dir.path() / "f", bytes);
  // The hash is taken from a file because the checksum helper works on paths.
  return *tools::sha256_hex_of_file(dir.path() / "f");
}

}  // namespace zav::test
