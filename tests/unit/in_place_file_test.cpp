// Files written where they stand: appended or emptied first, created when
// missing, and never written through a symbolic link at their name.
#include "platform/in_place_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/zav_bench.h"

namespace zav::platform {
namespace {

namespace fs = std::filesystem;

// The file is reset to "one\n" before each open, so the two expected texts differ only by the
// mode: append keeps the old line ahead of "two\n", truncate empties the file first.
TEST(InPlaceFile, AppendsOrReplacesAndCreatesWithTheGivenMode) {
  test::TempDir dir;
  const fs::path file = dir.path() / "out.log";
  for (auto [mode, expected] : {std::pair{InPlace::append, "one\ntwo\n"}, std::pair{InPlace::truncate, "two\n"}}) {
    test::write_file(file, "one\n");
    auto opened = InPlaceFile::open(file, mode);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->write("two\n"));
    ASSERT_TRUE(opened->close());
    EXPECT_EQ(test::read_file(file), expected);
  }
  const fs::path created = dir.path() / "new.log";
  // Opening a name that does not exist creates the file with the permissions passed here, owner
  // read and write only.
  ASSERT_TRUE(InPlaceFile::open(created, InPlace::append, fs::perms::owner_read | fs::perms::owner_write));
  struct stat st {};
  ASSERT_EQ(::stat(created.c_str(), &st), 0);
  // Masking st_mode with 0777 drops the file-type bits and keeps the permission bits, which the
  // open just above should have set to 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InPlaceFile, ALinkAtTheNameIsRefusedAndWhatItNamesIsLeftAlone) {
  test::TempDir dir;
  const fs::path target = dir.path() / "victim";
  const fs::path dangling = dir.path() / "not-yet";
  for (InPlace mode : {InPlace::append, InPlace::truncate}) {
    test::write_file(target, "precious\n");
    // Each mode is tried through a link to an existing file and through a dangling link; the old
    // link is removed first because create_symlink fails when the name is already taken.
    for (const fs::path& named : {target, dangling}) {
      const fs::path link = dir.path() / "planted";
      fs::remove(link);
      fs::create_symlink(named, link);
      auto opened = InPlaceFile::open(link, mode);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), kLinkRefusal);
      Status written = write_file_in_place(link, "bytes");
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message(), kLinkRefusal);
    }
    // Neither the open nor write_file_in_place may follow the link: the target keeps its text, and
    // the dangling link's target is never created.
    EXPECT_EQ(test::read_file(target), "precious\n");
    EXPECT_FALSE(fs::exists(dangling));
  }
  // Other failures keep the system's text.
  auto missing = InPlaceFile::open(dir.path() / "no-folder" / "x", InPlace::append);
  ASSERT_FALSE(missing);
  // A failure that is not a refused link passes on the system's own text, with the error number
  // after it.
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zav::platform
