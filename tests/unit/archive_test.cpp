/*
 * Exercises the archive reader through its two entry points: taking the first file whose name ends
 * with a given suffix out of an archive on disk into a target with a given mode, and unpacking a
 * whole archive held in memory into a folder. The fixture helpers build archives on the fly, and
 * each test works in its own TempDir. The cases cover every zip compression method, name matching,
 * unreadable input, overwriting, links inside the tree and entries that would land outside the
 * target.
 */
#include "tools/upkeep/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archive_fixtures.h"
#include "support/zav_bench.h"

namespace zav::tools {
namespace fs = std::filesystem;
using test::FixtureEntry;
using Kind = test::FixtureEntry::Kind;

namespace {

// owner_all (0700) with read and execute for group (050) and others (005) gives 0755.
const fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;

// Lists every entry below dir relative to it, with @ after links and / after folders, sorted for
// comparison; links are not followed.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir).string() + (e.is_symlink() ? "@" : e.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(Archive, ReadsZipEntriesOfEveryCompressionMethod) {
  // The appended "end" makes a copy cut short anywhere in the 5000 repeated bytes fail the
  // comparison.
  const std::string program(5000, 'x');
  for (auto method : {test::ZipMethod::store, test::ZipMethod::deflate, test::ZipMethod::bzip2, test::ZipMethod::xz,
                      test::ZipMethod::zstd}) {
    SCOPED_TRACE(test::zip_method_name(method));
    test::TempDir dir;
    std::string zip = test::make_zip({{"LICENSE.txt", "licence text"}, {"bin/arduino-cli", program + "end"}}, method);
    test::write_file(dir.path() / "release.zip", zip);

    fs::path exe = dir.path() / "arduino-cli";
    // bin/arduino-cli matches by its name's ending, not its full path.
    auto found = extract_first_file_ending_with(dir.path() / "release.zip", ArchiveFormat::zip, "arduino-cli", exe,
                                                kExecutable);
    ASSERT_TRUE(found.ok()) << found.error().message();
    // ok() reports an error; the value says whether a matching entry was found.
    EXPECT_TRUE(*found);
    EXPECT_EQ(test::read_file(exe), program + "end");
    EXPECT_EQ(fs::status(exe).permissions(), kExecutable);

    fs::path out = dir.path() / "all";
    fs::create_directories(out);
    // The whole-archive reader takes the bytes themselves, not a path.
    Status s = extract_archive(zip, ArchiveFormat::zip, out);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(test::read_file(out / "LICENSE.txt"), "licence text");
    EXPECT_EQ(test::read_file(out / "bin" / "arduino-cli"), program + "end");
  }
}

TEST(Archive, FirstMatchingFileWinsAndOtherNamesAreIgnored) {
  // In the first row dir/old-arduino-cli ends with the suffix and comes before the exact name, so
  // it wins; in the second the folder named arduino-cli is skipped and the file inside taken;
  // names with more after the suffix never match.
  struct Case {
    std::vector<FixtureEntry> entries;
    bool found;
    std::string content;
  } cases[] = {
      {{{"readme", "r"}, {"dir/old-arduino-cli", "old"}, {"arduino-cli", "new"}}, true, "old"},
      {{{"arduino-cli/", "", Kind::folder}, {"arduino-cli/arduino-cli", "inner"}}, true, "inner"},
      {{{"arduino-cli.txt", "no"}, {"arduino-cli-x", "no"}}, false, ""},
      {{}, false, ""},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_file(dir.path() / "a.tar.gz", test::make_tar_gz(c.entries));
    fs::path exe = dir.path() / "out";
    // A file already at the target shows that a miss leaves it untouched.
    test::write_file(exe, "previous");
    auto found = extract_first_file_ending_with(dir.path() / "a.tar.gz", ArchiveFormat::tar_gz, "arduino-cli", exe,
                                                kExecutable);
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(*found, c.found);
    EXPECT_EQ(test::read_file(exe), c.found ? c.content : "previous");
    // Only the target and the archive: no temporary sibling left behind.
    EXPECT_EQ(listing(dir.path()).size(), 2u);
  }
}

TEST(Archive, UnreadableInputIsAnErrorWithTheReadersText) {
  test::TempDir dir;
  // Rows are plain text, a tar without gzip, a gzip stream cut to 30 bytes and a zip signature
  // followed by junk; each must fail in both readers.
  struct Case {
    std::string bytes;
    ArchiveFormat format;
  } cases[] = {
      {"this is not an archive at all, not even close", ArchiveFormat::tar_gz},
      {test::make_tar({{"a", "b"}}), ArchiveFormat::tar_gz},  // tar without gzip
      {test::make_tar_gz({{"a", "b"}}).substr(0, 30), ArchiveFormat::tar_gz},
      {"PK\x03\x04 broken", ArchiveFormat::zip},
  };
  for (const auto& c : cases) {
    test::write_file(dir.path() / "bad", c.bytes);
    auto found = extract_first_file_ending_with(dir.path() / "bad", c.format, "x", dir.path() / "x", kExecutable);
    EXPECT_FALSE(found.ok());
    // Keeps error() from being read on a success, which the expectation above already reports.
    if (!found.ok()) {
      EXPECT_FALSE(found.error().message().empty());
    }
    fs::path out = dir.path() / "out";
    fs::create_directories(out);
    // The same bytes go through the in-memory reader too, with one out folder shared by all rows.
    Status s = extract_archive(c.bytes, c.format, out);
    EXPECT_FALSE(s.ok());
  }
  // A missing archive is an error, not a "not found" answer.
  EXPECT_FALSE(extract_first_file_ending_with(dir.path() / "missing", ArchiveFormat::zip, "x", dir.path() / "x",
                                              kExecutable)
                   .ok());
}

TEST(Archive, ExtractsATreeAndReplacesFilesAlreadyThere) {
  test::TempDir dir;
  fs::path out = dir.path() / "out";
  // The archive's a.c must replace this old content.
  test::write_file(out / "sdk" / "a.c", "old");
  // link.h points within sdk; up.h climbs out of sdk and back in, so it stays inside out; the hard
  // link names its target from the archive's root, not from the entry's folder.
  std::string tgz = test::make_tar_gz({
      {"sdk/", "", Kind::folder},
      {"sdk/a.c", "int a;"},
      {"sdk/include/zav.h", "#pragma once"},
      {"sdk/link.h", "", Kind::symlink, "include/zav.h"},
      {"sdk/up.h", "", Kind::symlink, "../sdk/a.c"},
      {"sdk/same.c", "", Kind::hardlink, "sdk/a.c"},
  });
  Status s = extract_archive(tgz, ArchiveFormat::tar_gz, out);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(test::read_file(out / "sdk" / "a.c"), "int a;");
  EXPECT_EQ(test::read_file(out / "sdk" / "link.h"), "#pragma once");
  EXPECT_EQ(test::read_file(out / "sdk" / "up.h"), "int a;");
  EXPECT_EQ(test::read_file(out / "sdk" / "same.c"), "int a;");
}

TEST(Archive, RefusesEntriesThatWouldLandOutsideTheTarget) {
  // In the "link through a link" row, up resolves to sdk, so up/../.. is sdk/../.. and lands
  // beside out, while read as plain text from sdk/d it would stay inside; in "write through a
  // link" the file would land inside but is refused for passing through a link.
  struct Case {
    const char* what;
    std::vector<FixtureEntry> entries;
    const char* message_part;
  } cases[] = {
      {"absolute path", {{"sdk/ok", "1"}, {"@BOX@/abs", "x"}}, "Path is absolute"},
      {"parent step", {{"../escaped", "x"}}, "Path contains '..'"},
      {"parent step inside", {{"sdk/../../escaped", "x"}}, "Path contains '..'"},
      {"absolute link", {{"sdk/l", "", Kind::symlink, "/"}}, "Link points outside"},
      {"link climbing out", {{"sdk/l", "", Kind::symlink, "../../"}}, "Link points outside"},
      {"link through a link",
       {{"sdk/d/up", "", Kind::symlink, ".."}, {"sdk/d/x", "", Kind::symlink, "up/../.."}},
       "Link points outside"},
      {"write through a link", {{"sdk/l", "", Kind::symlink, "."}, {"sdk/l/f", "x"}}, "through symlink"},
      {"hard link out", {{"sdk/h", "", Kind::hardlink, "../victim"}}, "Path contains '..'"},
      {"hard link absolute", {{"sdk/h", "", Kind::hardlink, "/etc/hostname"}}, "Path is absolute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    fs::path out = dir.path() / "box" / "out";
    fs::create_directories(out);
    test::write_file(dir.path() / "box" / "victim", "keep");
    std::vector<FixtureEntry> entries = c.entries;
    // @BOX@ becomes the absolute path of the box folder, so that entry would land beside out if it
    // were accepted.
    for (auto& e : entries)
      if (e.name.starts_with("@BOX@")) e.name = (dir.path() / "box").string() + e.name.substr(5);
    Status s = extract_archive(test::make_tar_gz(entries), ArchiveFormat::tar_gz, out);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message().find(c.message_part), std::string::npos) << s.error().message();
    // Nothing beside the target folder changed.
    std::vector<std::string> expected_box{"out/", "victim"};
    std::vector<std::string> box;
    for (const auto& e : fs::directory_iterator(dir.path() / "box"))
      box.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    std::sort(box.begin(), box.end());
    EXPECT_EQ(box, expected_box);
    EXPECT_EQ(test::read_file(dir.path() / "box" / "victim"), "keep");
  }
}

// A target whose own path runs through a linked folder is accepted, and files land in the real
// folder behind it.
TEST(Archive, ExtractsIntoATargetReachedThroughALinkedFolder) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "real" / "out");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "via");
  Status s = extract_archive(test::make_tar_gz({{"sdk/a.c", "int a;"}}), ArchiveFormat::tar_gz,
                             dir.path() / "via" / "out");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(test::read_file(dir.path() / "real" / "out" / "sdk" / "a.c"), "int a;");
}

}  // namespace zav::tools
