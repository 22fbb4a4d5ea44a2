#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/process_stamp.h"
#include "support/ended_process.h"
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

// A sibling whose name says its writer has ended goes at the next save, of
// whatever age; one whose writer still runs stays, of whatever age. Only
// regular files of ours go, never through a link.
TEST(Files, ASiblingGoesAsSoonAsItsWriterHasEnded) {
  test::TempDir dir;
  const fs::path file = dir.path() / "credentials.h";
  const fs::path elsewhere = dir.path() / "kept" / "secret";
  test::write_file(file, "old");
  test::write_file(elsewhere, "#define FLEET_SECRET \"s\"");
  ProcessStamp me = current_process_stamp();
  ProcessStamp ended = test::ended_process_stamp();
  ASSERT_TRUE(me.started && ended.started);
  auto named = [](const std::string& name, const ProcessStamp& writer, const std::string& rest) {
    std::string start = writer.started ? std::to_string(*writer.started) + "." : "";
    return name + ".tmp." + std::to_string(writer.pid) + "." + start + rest;
  };
  enum Kind { regular, folder, link };
  struct Case {
    std::string name;
    Kind kind;
    bool swept;
  };
  const std::vector<Case> cases = {
      {named("credentials.h", ended, "Ab12Cd"), regular, true},
      {named("credentials.h", ProcessStamp{ended.pid, std::nullopt}, "Ab12Cd"), regular, true},
      {named("credentials.h", ProcessStamp{me.pid, *me.started + 1}, "Ab12Cd"), regular, true},  // id taken over
      {named("credentials.h", me, "Ab12Cd"), regular, false},  // a save running now
      {named("credentials.h", ProcessStamp{me.pid, std::nullopt}, "Ab12Cd"), regular, false},
      {named("credentials.h", ended, "Folder"), folder, false},
      {named("credentials.h", ended, "Link12"), link, false},
      {named("credentials.h", ended, "Ab12Cd7"), regular, false},
      {named("config.json", ended, "Ab12Cd"), regular, false},
      {"credentials.h.tmp.0.Ab12Cd", regular, false},
      {"credentials.h.tmp.x.1.Ab12Cd", regular, false},
  };
  for (const auto& c : cases) {
    fs::path path = dir.path() / c.name;
    if (c.kind == folder) fs::create_directory(path);
    if (c.kind == link) fs::create_symlink(elsewhere, path);
    if (c.kind == regular) test::write_file(path, "#define FLEET_SECRET \"s\"");
  }
  age(dir.path() / named("credentials.h", me, "Ab12Cd"), std::chrono::minutes(60));
  ASSERT_TRUE(replace_file(file, "new").ok());
  EXPECT_EQ(*read_file(file), "new");
  for (const auto& c : cases)
    EXPECT_EQ(fs::symlink_status(dir.path() / c.name).type() == fs::file_type::not_found, c.swept) << c.name;
  EXPECT_EQ(*read_file(elsewhere), "#define FLEET_SECRET \"s\"");
}

// A real save cut short by the system: a child whose file-size limit ends it
// in the middle of writing its sibling. The sibling it leaves names it, and
// the next save removes it.
TEST(Files, WhatAKilledSaveLeftIsGoneAfterTheNextSave) {
  test::TempDir dir;
  const fs::path file = dir.path() / "config.json";
  test::write_file(file, "old");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_DUMPABLE, 0);  // no core dump of the killed child
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)replace_file(file, "{\"access_token\": \"secret\"}");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("config.json.tmp." + std::to_string(child) + "."))
      left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(test::read_file(file), "old");
  ASSERT_TRUE(replace_file(file, "new").ok());
  EXPECT_FALSE(fs::exists(left.front()));
  EXPECT_EQ(test::read_file(file), "new");
}

// A save tells the version of the file it put in place, and a read the
// version of the file it read: what a later look at the path is compared with.
TEST(Files, VersionsTellWhichFileIsInPlace) {
  test::TempDir dir;
  const fs::path file = dir.path() / "policy.json";
  EXPECT_FALSE(file_version(file).has_value());
  auto ours = write_file_versioned(file, "one");
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ(file_version(file), *ours);
  EXPECT_EQ(ours->size, 3u);
  EXPECT_EQ(ours->file, file_identity(file));
  auto read = read_file_versioned(file);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->text, "one");
  EXPECT_EQ(read->version, *ours);

  // Another writer's file of the same size is another file.
  ASSERT_TRUE(write_file_atomically(file, "two").ok());
  EXPECT_NE(file_version(file), *ours);
  fs::remove(file);
  EXPECT_FALSE(file_version(file).has_value());
  EXPECT_FALSE(read_file_versioned(file).ok());
}

}  // namespace zav::platform
