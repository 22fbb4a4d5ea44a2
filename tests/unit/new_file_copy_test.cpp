#include "platform/new_file_copy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <optional>

#include "support/bounded_child.h"
#include "support/zav_bench.h"

namespace zav::platform {
namespace {
namespace fs = std::filesystem;

// The limit only turns a hang into a failure; a copy takes milliseconds.
constexpr std::chrono::seconds kCopyLimit{60};

// A copy the system cuts short part way, as a full disk would: here the
// copying process may write no more than 64 KiB to a file, and the program
// is four times that. What was written goes, and the copy says why.
TEST(NewFileCopy, ACopyThatFailsPartWayLeavesNothingBehind) {
  test::TempDir dir;
  const fs::path from = dir.path() / "staged";
  test::write_file(from, std::string(256 * 1024, 'z'));
  struct Case {
    const char* what;
    std::optional<rlim_t> file_size_limit;
    int answer;  // 0: copied, 1: refused with the system's text, 2: anything else
    bool copied;
  } cases[] = {
      {"no limit", std::nullopt, 0, true},
      {"a limit of a quarter of the file", 64 * 1024, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path to = dir.path() / "zav.new";
    fs::remove(to);
    std::optional<int> answer = test::exit_code_within(kCopyLimit, [&] {
      if (c.file_size_limit) {
        ::signal(SIGXFSZ, SIG_IGN);  // past the limit a write fails instead of ending the process
        rlimit limit{*c.file_size_limit, *c.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      }
      Status copied = copy_to_new_file(from, to, fs::perms::owner_read | fs::perms::owner_write);
      if (copied) return 0;
      return copied.error().message() == "File too large (os error 27)" ? 1 : 2;
    });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(fs::exists(fs::symlink_status(to)), c.copied);
    if (c.copied) {
      EXPECT_EQ(test::read_file(to), test::read_file(from));
    }
  }
}

}  // namespace
}  // namespace zav::platform
