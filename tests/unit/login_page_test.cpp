// How the browser reaches the sign-in's login page: a private page that
// forwards it there, so that the callback's secret path is on no command line.
#include "tools/cloud/platform_login.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/private_temp_file.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // lstat reports a symlink's own mode rather than its target's, and 07777 keeps the setuid,
  // setgid and sticky bits. A failed lstat gives 0xFFFF, which matches no mode a test expects.
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFFu;
}

// TMPDIR pointed at a fresh folder, whose "zav-{uid}" is the private one.
class PrivateFolder : public ::testing::Test {
 protected:
  // Every file the tests create then lands under this fresh folder instead of the machine's shared
  // temporary folder.
  void SetUp() override { env.set("TMPDIR", dir.path().string()); }
  // The folder is named after the numeric user id, for example "zav-1000" for uid 1000.
  fs::path private_dir() const { return dir.path() / ("zav-" + std::to_string(::getuid())); }

  test::TempDir dir;
  // Declared after dir, so it is destroyed before dir.
  test::ScopedEnv env;
};

TEST_F(PrivateFolder, APrivateFileIsTheOwnersAloneAndGoesWhenDropped) {
  auto first = platform::PrivateTempFile::create("login-", ".html", "<p>one</p>");
  auto second = platform::PrivateTempFile::create("login-", ".html", "<p>two</p>");
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok()) << second.error().message();
  const fs::path a = first->path(), b = second->path();
  // Two files made in a row get different random names in the same folder.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), private_dir());
  // The random part is exactly 32 lowercase hex digits between the prefix and the suffix.
  EXPECT_TRUE(std::regex_match(a.filename().string(), std::regex("login-[0-9a-f]{32}\\.html"))) << a;
  EXPECT_EQ(mode_of(a), 0600u);
  EXPECT_EQ(mode_of(private_dir()), 0700u);
  EXPECT_EQ(test::read_file(a), "<p>one</p>");

  {
    // Moving transfers ownership of the file. The moved-from object in the inner block must leave
    // the file alone when it is destroyed.
    platform::PrivateTempFile taken = std::move(*first);
    { platform::PrivateTempFile empty = std::move(*first); }  // moved from: owns nothing
    EXPECT_TRUE(fs::exists(a)) << "an object moved from removed the file";
  }
  // The file goes when its last owner, taken, leaves the block.
  EXPECT_FALSE(fs::exists(a)) << "the file outlived its owner";
  *second = platform::PrivateTempFile(std::move(*first));  // assigned over: the old file goes
  EXPECT_FALSE(fs::exists(b));
}

TEST_F(PrivateFolder, APrivateFileIsNotWrittenWhereOthersCouldReach) {
  test::TempDir elsewhere;
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a folder others may enter", [&] { fs::create_directory(private_dir()); fs::permissions(private_dir(), fs::perms(0755)); }},
      {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere.path(), private_dir()); }},
  };
  // The user's own cache folder takes the work when the shared name is not ours.
  test::TempDir cache;
  // When the shared private folder cannot be used, files go to "zav/tmp" under XDG_CACHE_HOME,
  // which is created with mode 0700.
  env.set("XDG_CACHE_HOME", cache.path().string());
  const fs::path fallback = cache.path() / "zav" / "tmp";
  for (const Case& c : cases) {
    // std::filesystem::remove_all deletes a symlink itself without following it, so each case
    // starts from no private folder at all.
    fs::remove_all(private_dir());
    c.plant();
    auto file = platform::PrivateTempFile::create("login-", ".html", "secret");
    ASSERT_TRUE(file.ok()) << c.name << ": " << file.error().message();
    EXPECT_EQ(file->path().parent_path(), fallback) << c.name;
    EXPECT_EQ(mode_of(fallback), 0700u) << c.name;
    EXPECT_EQ(mode_of(file->path()), 0600u) << c.name;
    // Nothing may be written through the link into the folder it points at.
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << c.name;
    // Only the 0755 case leaves a real folder here, and it must not receive the file either.
    if (fs::is_directory(private_dir()) && !fs::is_symlink(private_dir())) {
      EXPECT_TRUE(fs::is_empty(private_dir())) << c.name;
    }
  }
}

// What a killed process left goes; a file that its owner still holds, one
// still being made (empty), and whatever is not named like ours stay.
TEST_F(PrivateFolder, OnlyAbandonedFilesAreRemoved) {
  auto held = platform::PrivateTempFile::create("login-", ".html", "<p>held</p>");
  ASSERT_TRUE(held.ok()) << held.error().message();
  // Builds runs of one hex digit, 32 long by default, for names that do or do not match the file
  // pattern.
  auto hex = [](char digit, size_t count = 32) { return std::string(count, digit); };
  struct Left {
    std::string name;
    std::string text;
    bool removed;
  } left[] = {
      {"login-" + hex('0') + ".html", "<p>left</p>", true},
      {"login-" + hex('1') + ".html", "", false},
      {"login-" + hex('2', 31) + ".html", "x", false},
      {"login-" + hex('A') + ".html", "x", false},
      {"other-" + hex('3') + ".html", "x", false},
      {"login-" + hex('4') + ".htm", "x", false},
  };
  for (const Left& l : left) test::write_file(private_dir() / l.name, l.text);
  // A folder named like a file of ours must not be deleted either.
  const fs::path folder = private_dir() / ("login-" + hex('5') + ".html");
  fs::create_directory(folder);

  platform::remove_abandoned_private_files("login-", ".html");
  // The held file matches the name pattern, yet it must keep its content.
  EXPECT_EQ(test::read_file(held->path()), "<p>held</p>");
  for (const Left& l : left) EXPECT_EQ(fs::exists(private_dir() / l.name), !l.removed) << l.name;
  EXPECT_TRUE(fs::is_directory(folder));
}

// The address appears in both the meta refresh and the link. &, ', ", < and > become HTML
// entities, so a quote in the URL cannot end the attribute.
TEST(LoginPage, TheForwardingPageHoldsTheAddressAsAnAttribute) {
  struct Case {
    std::string url, attribute;
  } cases[] = {
      {"https://web.example.com/login?cb=http%3A%2F%2F127.0.0.1%3A5123%2Fcallback",
       "https://web.example.com/login?cb=http%3A%2F%2F127.0.0.1%3A5123%2Fcallback"},
      {"https://a.example/?x=1&y='2'", "https://a.example/?x=1&amp;y=&#39;2&#39;"},
      {"https://a.example/\"><script>alert(1)</script>", "https://a.example/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
  };
  for (const Case& c : cases) {
    std::string page = tools::forwarding_page(c.url);
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0;url=" + c.attribute + "\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"" + c.attribute + "\">"), std::string::npos) << page;
    // Even a URL containing a script tag must leave no literal "<script>" in the page.
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  }
}

// A stand-in opener that records the arguments it was given.
class LoginPageOpener : public PrivateFolder {
 protected:
  void SetUp() override {
    PrivateFolder::SetUp();
    fs::create_directories(bin.path());
    // With PATH holding only bin, no opener installed on the machine can be found; the no-opener
    // test depends on this.
    env.set("PATH", bin.path().string());  // no opener of the machine's
  }
  void install_opener() {
    // The script writes each argument it receives on its own line to the file "args" next to it.
    test::write_script(bin.path() / "xdg-open",
                       "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (bin.path() / "args").string() + "'\n");
  }
  // What the opener was given, once it has written it.
  std::string opener_args() {
    const fs::path args = bin.path() / "args";
    std::string text;
    // The opener runs separately, so this polls up to 600 times 50 ms, thirty seconds, until the
    // file ends with a newline. After that it returns whatever it read, possibly empty.
    for (int i = 0; i < 600 && !(text = test::read_file(args)).ends_with('\n'); ++i) std::this_thread::sleep_for(50ms);
    return text;
  }

  test::TempDir bin;
};

TEST_F(LoginPageOpener, TheOpenerGetsAPrivatePageThatLivesAsLongAsTheListener) {
  install_opener();
  auto listener = tools::bind_login_callback_listener();
  ASSERT_TRUE(listener.ok());
  const std::string login_page = tools::login_page_url("https://web.example.com", *listener);
  const std::string secret = listener->callback_url().substr(listener->callback_url().rfind('/') + 1);
  ASSERT_EQ(secret.size(), 32u);

  ASSERT_TRUE(tools::open_login_page(*listener, "https://web.example.com").ok());
  std::string args = opener_args();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(args, m, std::regex("file://(/[^\n]*/login-[0-9a-f]{32}\\.html)\n"))) << args;
  // The secret appears only inside the page, never in the argument that other processes could see.
  EXPECT_EQ(args.find(secret), std::string::npos) << "the secret path is on the opener's command line";
  const fs::path page = m[1].str();
  EXPECT_EQ(page.parent_path(), private_dir());
  EXPECT_EQ(mode_of(page), 0600u);
  // The page content is the forwarding page for the same login address that login_page_url builds.
  EXPECT_EQ(test::read_file(page), tools::forwarding_page(login_page));

  // A zero-second wait fails with a timeout, and the page must go with it.
  auto waited = tools::wait_for_login_callback(std::move(*listener), 0s);
  EXPECT_FALSE(waited.ok());
  EXPECT_FALSE(fs::exists(page)) << "the page outlived the wait";

  // A listener dropped without a wait (a browser sign-in replaced by another) takes its page along.
  fs::remove(bin.path() / "args");
  {
    auto replaced = tools::bind_login_callback_listener();
    ASSERT_TRUE(replaced.ok());
    ASSERT_TRUE(tools::open_login_page(*replaced, "https://web.example.com").ok());
    ASSERT_FALSE(opener_args().empty());
    EXPECT_FALSE(fs::is_empty(private_dir()));
  }
  // Leaving the block destroys the replaced listener without any wait, and the private folder must
  // be empty afterwards.
  EXPECT_TRUE(fs::is_empty(private_dir()));
}

TEST_F(LoginPageOpener, NoOpenerFailsAndLeavesNoPage) {
  auto listener = tools::bind_login_callback_listener();
  ASSERT_TRUE(listener.ok());
  // No xdg-open exists on PATH here, since install_opener was not called.
  Status opened = tools::open_login_page(*listener, "https://web.example.com");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "failed to open browser");
  // Assigning a new listener destroys the first one, and with it any page it made.
  listener = tools::bind_login_callback_listener();  // the first listener closes here
  EXPECT_TRUE(fs::is_empty(private_dir()));
}

}  // namespace
}  // namespace zav
