#include "platform/exclusive_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "support/process_runner.h"
#include "support/zav_bench.h"

namespace zav::platform {
namespace fs = std::filesystem;

// The lock of one open file excludes every other opening, in this process as
// in others, until it is dropped.
TEST(ExclusiveFile, ALockIsHeldUntilItIsDropped) {
  test::TempDir dir;
  const fs::path path = dir.path() / "refresh.lock";
  std::optional<HeldFileLock> first;
  {
    auto held = lock_file(path, std::chrono::milliseconds(0));
    ASSERT_TRUE(held) << held.error().message();
    first.emplace(std::move(*held));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = lock_file(path, std::chrono::milliseconds(200));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ErrorKind::timed_out);
  EXPECT_EQ(second.error().message(), "still locked after 1 s");

  first.reset();
  EXPECT_TRUE(lock_file(path, std::chrono::milliseconds(0)));

  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link.lock");
  auto through_link = lock_file(dir.path() / "link.lock", std::chrono::milliseconds(0));
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().kind(), ErrorKind::io);
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere")) << "a link is never followed";
}

// A state folder reached through a link (a dotfiles set-up) is the same
// folder: its lock excludes the lock taken by its real path, either way round,
// in this process as in others.
TEST(ExclusiveFile, AFolderLockTakenThroughALinkLocksTheFolder) {
  test::TempDir dir;
  const fs::path real = dir.path() / "dotfiles" / "zav";
  const fs::path link = dir.path() / ".zav";
  fs::create_directories(real);
  fs::create_symlink(real, link);
  for (auto [first, second] : {std::pair{real, link}, std::pair{link, real}}) {
    SCOPED_TRACE(first.string());
    auto held = lock_folder(first, std::chrono::milliseconds(0));
    ASSERT_TRUE(held) << held.error().message();
    auto other = lock_folder(second, std::chrono::milliseconds(100));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind(), ErrorKind::timed_out);
  }

  // Any other process going by the real path (here the system's own flock
  // tool, which knows nothing of this code) finds the folder locked while
  // the lock taken through the link is held, and free once it is dropped.
  auto other_process_locks_real = [&] {
    test::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    return test::run_process({"/usr/bin/flock", "--nonblock", "--conflict-exit-code", "75", real.string(), "/bin/true"},
                             options)
        .status;
  };
  {
    auto held = lock_folder(link, std::chrono::milliseconds(0));
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(other_process_locks_real(), 75);
  }
  EXPECT_EQ(other_process_locks_real(), 0);
}

}  // namespace zav::platform
