#include "tools/build/artefact_search.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/zav_bench.h"

namespace zav::tools {
namespace {

namespace fs = std::filesystem;

class ArtefactSearch : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "build"; }
  fs::path touch(const fs::path& relative) {
    fs::path p = root() / relative;
    test::write_file(p, "x");
    return p;
  }
  // The subfolders of `dir` in the order the file system lists them.
  static std::vector<fs::path> listed_subfolders(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_directory()) out.push_back(e.path());
    return out;
  }

  test::TempDir dir_;
};

TEST_F(ArtefactSearch, MissingRootOrAFileGivesNothing) {
  EXPECT_EQ(find_file_by_suffix(root(), ".elf"), std::nullopt);
  fs::path file = touch("firmware.elf");
  EXPECT_EQ(find_file_by_suffix(file, ".elf"), std::nullopt);
}

TEST_F(ArtefactSearch, FilesOfAFolderComeBeforeItsSubfolders) {
  touch("a/deep/nested.elf");
  touch("z/other.elf");
  fs::path top = touch("firmware.elf");
  EXPECT_EQ(find_file_by_suffix(root(), ".elf"), top);
}

TEST_F(ArtefactSearch, NameComparison) {
  struct Case {
    std::string file, suffix;
    bool found;
  } cases[] = {
      {".elf", ".elf", true},                 // the name is exactly the suffix
      {"FIRMWARE.ELF", ".elf", false},        // case-sensitive
      {"firmware.elf.map", ".elf", false},    // the end of the name counts
      {"firmware.merged.bin", ".bin", true},  // the whole name is compared
      {"firmware.merged.bin", ".merged.bin", true},
      {"firmware.hex", ".bin", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(root());
    fs::path file = touch(c.file);
    auto got = find_file_by_suffix(root(), c.suffix);
    EXPECT_EQ(got, c.found ? std::optional(file) : std::nullopt) << c.file << " / " << c.suffix;
  }
}

TEST_F(ArtefactSearch, AFolderNamedLikeTheSuffixIsSearchedNotReturned) {
  fs::path inner = touch("out.elf/firmware.elf");
  EXPECT_EQ(find_file_by_suffix(root(), ".elf"), inner);
  fs::remove(inner);
  EXPECT_EQ(find_file_by_suffix(root(), ".elf"), std::nullopt);
}

TEST_F(ArtefactSearch, TheSubfolderListedLastIsSearchedFirstAndWhole) {
  for (const char* name : {"a", "b", "c", "d"}) fs::create_directories(root() / name / "sub");
  auto order = listed_subfolders(root());
  ASSERT_EQ(order.size(), 4u);
  // A match directly in the first-listed folder, and one deep in the last-listed:
  // the last-listed folder, with its own subfolders, goes first.
  test::write_file(order.front() / "first.bin", "x");
  fs::path deep = order.back() / "sub" / "last.bin";
  test::write_file(deep, "x");
  EXPECT_EQ(find_file_by_suffix(root(), ".bin"), deep);
}

// Searches in a child process and tells whether it found `expected`; none
// when the search has not ended within `limit`, and the child is killed: a
// walk that loops fails its test instead of running to the runner's limit.
std::optional<bool> finds_within(std::chrono::seconds limit, const fs::path& root, const std::string& suffix,
                                 const std::optional<fs::path>& expected) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(find_file_by_suffix(root, suffix) == expected ? 0 : 1);
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(ArtefactSearch, FollowsLinksAndEndsOnLinkCycles) {
  // The limit only turns a hang into a failure; the search takes milliseconds.
  constexpr std::chrono::seconds kLimit{60};
  fs::create_directories(root() / "a" / "b");
  fs::create_directory_symlink(root(), root() / "a" / "b" / "back-to-root");
  fs::create_directory_symlink(root() / "a", root() / "a" / "b" / "back-to-a");
  fs::create_directory_symlink(root() / "loop2", root() / "loop1");
  fs::create_directory_symlink(root() / "loop1", root() / "loop2");
  EXPECT_EQ(finds_within(kLimit, root(), ".elf", std::nullopt), true);

  // A folder outside the root, reached through a link, is searched under the link's name.
  test::write_file(dir_.path() / "elsewhere" / "app.elf", "x");
  fs::create_directory_symlink(dir_.path() / "elsewhere", root() / "a" / "linked");
  EXPECT_EQ(finds_within(kLimit, root(), ".elf", root() / "a" / "linked" / "app.elf"), true);
}

TEST_F(ArtefactSearch, BrokenLinksDoNotStopTheWalk) {
  fs::path good = touch("z/good.hex");
  fs::create_symlink(root() / "nowhere", root() / "dangling.bin");
  fs::create_directory_symlink(root() / "gone", root() / "dangling-folder");
  EXPECT_EQ(find_file_by_suffix(root(), ".hex"), good);
}

// Searches in a child process that runs as an ordinary user, since
// permissions do not bind the superuser. Exit 0: found `expected`; 1: found
// something else; 2: the user cannot reach the root at all.
int search_as_unprivileged_user(const fs::path& root, const fs::path& expected, uid_t uid) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::getuid() == 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
    if (::access(root.c_str(), R_OK | X_OK) != 0) ::_exit(2);
    ::_exit(find_file_by_suffix(root, ".hex") == expected ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST_F(ArtefactSearch, UnreadableFoldersArePassedOver) {
  fs::path good = touch("z/good.hex");
  fs::path locked = root() / "locked";
  test::write_file(locked / "hidden.hex", "x");
  uid_t uid = ::getuid() == 0 ? 65534 : ::getuid();  // "nobody" when run as root
  if (::getuid() == 0) {
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) ::lchown(e.path().c_str(), uid, uid);
    ::chown(dir_.path().c_str(), uid, uid);
  }
  fs::permissions(locked, fs::perms::none);
  int rc = search_as_unprivileged_user(root(), good, uid);
  fs::permissions(locked, fs::perms::owner_all);
  if (rc == 2) GTEST_SKIP() << "the unprivileged user cannot reach the test folder";
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace zav::tools
