/*
 * Tests the shell profile that stores the user's PATH additions: one managed line written and
 * replaced in place, its effect when a shell sources the profile, refusal of a value holding a
 * newline, writing through a linked profile, and the store's place in HOME. login_path runs
 * /bin/sh with a chosen PATH, sources the profile and prints the PATH that results.
 */
#include "platform/user_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/process_runner.h"
#include "support/zav_bench.h"

namespace zav::platform {
namespace fs = std::filesystem;

namespace {

// What a login shell's PATH becomes after reading the profile.
std::string login_path(const fs::path& profile, const std::string& path_before) {
  test::ProcessOptions options;
  options.env = {{"PATH", path_before}};
  // The profile path is passed as $0 and expanded inside quotes, so it is never parsed as script
  // text; printf %s prints PATH without a trailing newline.
  auto result = test::run_process({"/bin/sh", "-c", ". \"$0\"; printf %s \"$PATH\"", profile.string()}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

}  // namespace

TEST(UserPath, ManagedLineIsWrittenOnceAndReadBack) {
  test::TempDir dir;
  const fs::path profile = dir.path() / ".profile";
  EXPECT_EQ(read_user_path(profile), "");  // no file yet

  test::write_file(profile, "# my settings\nexport EDITOR=vi\n");
  ::chmod(profile.c_str(), 0640);
  // The second write replaces the first managed line instead of adding one: the two original lines
  // plus one managed line make 3 newlines, the 0640 mode survives, and the quote, $HOME and
  // backticks come back literally.
  ASSERT_TRUE(write_user_path(profile, "/opt/one").ok());
  ASSERT_TRUE(write_user_path(profile, "/opt/one:/opt/it's $HOME `x`").ok());
  EXPECT_EQ(read_user_path(profile), "/opt/one:/opt/it's $HOME `x`");

  std::string text = test::read_file(profile);
  EXPECT_TRUE(text.starts_with("# my settings\nexport EDITOR=vi\n")) << text;
  size_t lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_EQ(lines, 3u) << text;
  struct stat st {};
  ASSERT_EQ(::stat(profile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // The shell sees the folders literally, after what PATH held.
  EXPECT_EQ(login_path(profile, "/usr/bin:/bin"), "/usr/bin:/bin:/opt/one:/opt/it's $HOME `x`");
  // An empty PATH gets no empty entry, which would stand for the working folder.
  EXPECT_EQ(login_path(profile, ""), "/opt/one:/opt/it's $HOME `x`");

  // A value holding a newline is refused and the line already stored is left as it was.
  EXPECT_FALSE(write_user_path(profile, "/a\nrm -rf ~").ok());
  EXPECT_EQ(read_user_path(profile), "/opt/one:/opt/it's $HOME `x`");
}

// Writing goes through the link: the link itself remains and the file it leads to receives the
// managed line.
TEST(UserPath, ALinkedProfileIsWrittenWhereItLeads) {
  test::TempDir dir;
  test::write_file(dir.path() / "dotfiles" / "profile", "export A=1\n");
  fs::create_symlink(dir.path() / "dotfiles" / "profile", dir.path() / ".profile");
  ASSERT_TRUE(write_user_path(dir.path() / ".profile", "/opt/x").ok());
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".profile"));
  EXPECT_EQ(read_user_path(dir.path() / "dotfiles" / "profile"), "/opt/x");
}

TEST(UserPath, StoreIsTheProfileInTheHomeFolder) {
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  EXPECT_EQ(user_path_store(), fs::path(home) / ".profile");
}

}  // namespace zav::platform
