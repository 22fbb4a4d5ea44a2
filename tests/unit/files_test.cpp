#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/zav_bench.h"

namespace zav::platform {
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void age(const fs::path& path, std::chrono::minutes by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

}  // namespace

TEST(Files, MissingStateFoldersAreCreatedForTheOwnerOnly) {
  test::TempDir dir;
  const fs::path file = dir.path() / "home" / ".zav" / "config.json";
  ASSERT_TRUE(write_file_atomically(file, "{}").ok());
  EXPECT_EQ(mode_of(dir.path() / "home"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "home" / ".zav"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(*read_file(file), "{}");
}

TEST(Files, AnExistingFolderKeepsItsMode) {
  test::TempDir dir;
  const fs::path shared = dir.path() / "work";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(0755));
  ASSERT_TRUE(write_file_atomically(shared / "config.json", "{}").ok());
  EXPECT_EQ(mode_of(shared), 0755u);
}

// What a save killed before its rename leaves behind is swept by the next save;
// a sibling another save is writing right now, and files that are not ours,
// stay.
TEST(Files, TheNextSaveSweepsSiblingsLeftByAKilledSave) {
  test::TempDir dir;
  const fs::path file = dir.path() / "config.json";
  test::write_file(file, "old");
  struct Case {
    std::string name;
    std::chrono::minutes age;
    bool directory;
    bool swept;
  };
  const std::vector<Case> cases = {
      {"config.json.tmp.Ab12Cd", std::chrono::minutes(60), false, true},
      {"config.json.tmp.Zz99Yy", std::chrono::minutes(11), false, true},
      {"config.json.tmp.Fresh1", std::chrono::minutes(0), false, false},
      {"config.json.tmp.Ab12Cd7", std::chrono::minutes(60), false, false},
      {"policy.json.tmp.Ab12Cd", std::chrono::minutes(60), false, false},
      {"config.json.tmp.Folder", std::chrono::minutes(60), true, false},
  };
  for (const auto& c : cases) {
    if (c.directory)
      fs::create_directory(dir.path() / c.name);
    else
      test::write_file(dir.path() / c.name, "{\"access_token\":\"secret\"}");
    age(dir.path() / c.name, c.age);
  }
  ASSERT_TRUE(write_file_atomically(file, "new").ok());
  EXPECT_EQ(*read_file(file), "new");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.swept) << c.name;
}

}  // namespace zav::platform
