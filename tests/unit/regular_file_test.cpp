// The program's own files are opened only when a regular file stands at the
// name: a FIFO would stall the open or the read, a device read without end.
// Each opener meets such a name in a child with a limit, so one that would
// wait there fails the test at once instead of hanging it.

#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <functional>

#include "platform/exclusive_file.h"
#include "platform/files.h"
#include "platform/in_place_file.h"
#include "support/bounded_child.h"
#include "support/zav_bench.h"

namespace zav::platform {
namespace {
namespace fs = std::filesystem;

constexpr const char* kLinkLoop = "Too many levels of symbolic links (os error 40)";
// The limit only turns a hang into a failure; an open takes milliseconds.
constexpr std::chrono::seconds kOpenLimit{20};

struct Planted {
  const char* what;
  std::function<void(const fs::path&)> plant;
  std::string error;  // met by an opener that follows a link at the name
  bool is_link;
};

std::vector<Planted> planted_kinds() {
  return {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file (a FIFO)",
       false},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)", false},
      {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file (a device)", true},
  };
}

// Every opener of the program's own files, with what it says of a link at the
// name ("" when it follows the link).
struct Opener {
  const char* name;
  std::string link_refusal;
  std::function<std::string(const fs::path&)> error_of;  // "" when it opened the file
};

template <class R>
std::string error_text(const R& result) {
  return result ? "" : result.error().message();
}

std::vector<Opener> openers() {
  return {
      {"read_regular_file", "", [](const fs::path& p) { return error_text(read_regular_file(p)); }},
      {"read_file_versioned", "", [](const fs::path& p) { return error_text(read_file_versioned(p)); }},
      {"the lock holder read", kLinkLoop,
       [](const fs::path& p) { return error_text(read_regular_file(p, AtName::refuse_link, 128)); }},
      {"lock_file", kLinkLoop,
       [](const fs::path& p) { return error_text(lock_file(p, std::chrono::milliseconds(0))); }},
      {"an appended log", kLinkRefusal,
       [](const fs::path& p) { return error_text(InPlaceFile::open(p, InPlace::append)); }},
      {"an emptied log", kLinkRefusal,
       [](const fs::path& p) { return error_text(InPlaceFile::open(p, InPlace::truncate)); }},
  };
}

// What `opener` says of `name`, asked in a child with a limit; none when it
// did not answer within the limit.
std::optional<std::string> error_within_limit(const Opener& opener, const fs::path& name) {
  return test::text_within(kOpenLimit, [&] { return opener.error_of(name); });
}

TEST(RegularFile, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  test::TempDir dir;
  for (const auto& kind : planted_kinds()) {
    for (const auto& opener : openers()) {
      SCOPED_TRACE(std::string(opener.name) + " on " + kind.what);
      const fs::path name = dir.path() / "state.file";
      fs::remove_all(name);
      kind.plant(name);
      struct stat before {};
      ASSERT_EQ(::lstat(name.c_str(), &before), 0);
      std::string expected = kind.is_link && !opener.link_refusal.empty() ? opener.link_refusal : kind.error;
      std::optional<std::string> error = error_within_limit(opener, name);
      ASSERT_TRUE(error) << "the opener did not end within " << kOpenLimit.count() << " s";
      EXPECT_EQ(*error, expected);
      struct stat after {};
      ASSERT_EQ(::lstat(name.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode) << "what stood there is left as it was";
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

// A device node at the name itself, which refusing links does not stop.
TEST(RegularFile, ADeviceNodeIsRefusedByEveryOpener) {
  test::TempDir dir;
  const fs::path name = dir.path() / "update.lock";
  if (::mknod(name.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) != 0) GTEST_SKIP() << "no right to make a device node";
  for (const auto& opener : openers()) {
    std::optional<std::string> error = error_within_limit(opener, name);
    ASSERT_TRUE(error) << opener.name << " did not end within " << kOpenLimit.count() << " s";
    EXPECT_EQ(*error, "not a regular file (a device)") << opener.name;
  }
}

TEST(RegularFile, ARegularFileIsReadWholeOrUpToTheLimitAndLinksFollowedWhereAsked) {
  test::TempDir dir;
  const fs::path file = dir.path() / "update.lock";
  const fs::path link = dir.path() / "linked.lock";
  test::write_file(file, "123 456 789\n");
  fs::create_symlink(file, link);
  EXPECT_EQ(*read_regular_file(file), "123 456 789\n");
  EXPECT_EQ(*read_regular_file(file, AtName::refuse_link, 7), "123 456");
  EXPECT_EQ(*read_regular_file(link), "123 456 789\n");
  EXPECT_EQ(read_file_versioned(link)->text, "123 456 789\n");
  EXPECT_EQ(error_text(read_regular_file(link, AtName::refuse_link)), kLinkLoop);
  EXPECT_EQ(error_text(read_regular_file(dir.path() / "missing")), "No such file or directory (os error 2)");
  for (const auto& opener : openers()) EXPECT_EQ(opener.error_of(file), "") << opener.name;
}

}  // namespace
}  // namespace zav::platform
