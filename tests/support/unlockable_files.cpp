/*
 * Builds the three cases, each pairing a planter that creates the object at a given path with the
 * reason zav is expected to report.
 */
#include "support/unlockable_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zav::test {

namespace fs = std::filesystem;

std::vector<Unlockable> unlockable_files() {
  return {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file (a FIFO)"},
      {"a link to nowhere", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "nowhere", p); },
       "Too many levels of symbolic links (os error 40)"},
  };
}

}  // namespace zav::test
