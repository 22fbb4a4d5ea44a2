// TMPDIR may point at a folder that every user can write, like /tmp. zav then
// works only inside its own checked "zav-<uid>" folder there, so nothing that
// another user planted beside it can redirect its files; when another user
// holds that name, in "zav/tmp" of the user's own cache folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/fake_tools.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {
namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

class SharedTmp : public ::testing::Test {
 protected:
  ZavBench bench;
  fs::path shared = bench.root() / "shared";
  fs::path victim = bench.home() / ".profile";
  fs::path own = shared / ("zav-" + std::to_string(::getuid()));

  SharedTmp() {
    install_fake_tools(bench, {"pio"});
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    bench.env["ZAV_NO_NUDGE"] = "1";
    bench.env["ZAV_BUILD_BACKEND"] = "platformio";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    bench.env["TMPDIR"] = shared.string();
    write_file(victim, "export EDITOR=vi\n");
  }
  // A folder that another user made.
  fs::path planted_folder(const fs::path& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms::all);
    EXPECT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0);
    return path;
  }
  ProcessResult compile() {
    return bench.run({"compile", copy_sketch_fixture(bench, "blink").string(), "--board", "esp32dev"});
  }
};

TEST_F(SharedTmp, LinksPlantedAtTheWorkFolderNamesAreNeverFollowed) {
  fs::path project = planted_folder(shared / "zav_pio") / "blink";
  planted_folder(project);
  fs::create_symlink(victim, project / "platformio.ini");

  ProcessResult r = compile();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(victim), "export EDITOR=vi\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(own / "zav_pio" / "blink" / "platformio.ini")));
  EXPECT_EQ(mode_of(own) & 07777, 0700u);
}

// Refused, but no reason to stop: the work goes on in the user's own cache
// folder, and nothing is written into the folder someone else holds.
TEST_F(SharedTmp, APrivateFolderNameTakenByAnotherUserIsPassedBy) {
  fs::path elsewhere = planted_folder(bench.root() / "attacker");
  fs::path fallback = bench.home() / ".cache" / "zav" / "tmp";
  struct Case {
    std::string name;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another folder", [&] { fs::create_symlink(elsewhere, own); }},
      {"a folder of another user", [&] { planted_folder(own); }},
      {"a folder others can enter", [&] {
         fs::create_directory(own);
         fs::permissions(own, fs::perms(0755));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(own);
    fs::remove_all(fallback);
    c.plant();
    ProcessResult r = compile();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fallback / "zav_pio" / "blink" / "platformio.ini")));
    EXPECT_EQ(mode_of(fallback) & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (!fs::is_symlink(own)) {
      EXPECT_TRUE(fs::is_empty(own));
    }
    EXPECT_EQ(read_file(victim), "export EDITOR=vi\n");
  }
}

// The debugger searches where the build wrote: the user's own fallback folder,
// never the work folders at the shared names.
TEST_F(SharedTmp, TheDebuggerFindsTheBuildInTheFolderItWentTo) {
  write_file(planted_folder(shared / "zav_pio" / "proj") / "firmware.elf", "planted");
  fs::create_symlink(planted_folder(bench.root() / "attacker"), own);
  ASSERT_EQ(compile().status, 0);

  ProcessResult r = bench.run({"debug", "check", "--board", "esp32dev"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  fs::path built = bench.home() / ".cache" / "zav" / "tmp" / "zav_pio" / "blink" / ".pio" / "build" / "zav" /
                   "firmware.elf";
  EXPECT_TRUE(fs::exists(built));
  EXPECT_TRUE(r.out.ends_with("elf:            " + built.string() + "\n")) << r.out;
}

// With its own folder taken and nothing built yet, the debugger finds nothing:
// firmware another user left at the shared names is never loaded.
TEST_F(SharedTmp, TheDebuggerNeverSearchesTheSharedWorkFolders) {
  write_file(planted_folder(shared / "zav_pio" / "proj") / "firmware.elf", "planted");
  write_file(planted_folder(shared / "zav_sketch" / "build") / "sketch.ino.elf", "planted");
  fs::create_symlink(planted_folder(bench.root() / "attacker"), own);

  ProcessResult r = bench.run({"debug", "check", "--board", "esp32dev"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("elf:            (none — No firmware ELF found — compile first (`zav compile "
                              "<sketch>`), or pass elf= with a path to a built .elf)\n"))
      << r.out;
}

}  // namespace
}  // namespace zav::test
