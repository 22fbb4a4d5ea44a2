/*
 * Tests the update machinery: version parsing and comparison, the update state file's render,
 * parse, load and save cycle, the due rule driven by the configured period, the install channel
 * worked out from the executable's location and marker, and the update lock's taking and
 * staleness. Each test that touches files points ZAV_CONFIG_DIR at a fresh temporary folder
 * through a scoped environment, so the state, marker and lock files it reads and writes live
 * there. Many tests are tables of cases, each traced with its input so a failing row names itself.
 */
#include "tools/upkeep/update_state.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "config/config_snapshot.h"
#include "platform/process_stamp.h"
#include "support/bounded_child.h"
#include "support/ended_process.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"
#include "tools/upkeep/install_channel.h"
#include "tools/upkeep/semver.h"
#include "tools/upkeep/update_lock.h"

namespace zav::tools {
namespace {
namespace fs = std::filesystem;

// The table pins the accepted forms: any run of lowercase 'v' before the number, surrounding
// whitespace and a '+' before a part are accepted; a capital V, two or four parts, an empty part,
// a '-' sign, a prerelease suffix and a part past 64 bits are rejected.
TEST(Semver, ParsesAndCompares) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> parsed;
  } cases[] = {
      {"0.2.41", VersionTriple{0, 2, 41}}, {"v0.2.41", VersionTriple{0, 2, 41}},
      {"vv0.2.41", VersionTriple{0, 2, 41}}, {"  0.2.41\n", VersionTriple{0, 2, 41}},
      {"0.+2.41", VersionTriple{0, 2, 41}}, {"0.2", std::nullopt}, {"0.2.4.1", std::nullopt},
      {"0.2.x", std::nullopt}, {"V0.2.41", std::nullopt}, {"", std::nullopt}, {"0..1", std::nullopt},
      {"0.-2.1", std::nullopt}, {"1.0.0-beta", std::nullopt}, {"0.0.18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text), c.parsed) << c.text;
  // Parts compare as numbers, not text, so 0.10.0 beats 0.9.9; when either side does not parse,
  // is_newer answers false rather than ranking it.
  EXPECT_TRUE(is_newer("0.2.41", "0.2.40"));
  EXPECT_TRUE(is_newer("0.10.0", "0.9.9"));
  EXPECT_FALSE(is_newer("0.2.40", "0.2.40"));
  EXPECT_FALSE(is_newer("1.0.0-beta", "0.2.40"));
  EXPECT_FALSE(is_newer("9.9.9", "nonsense"));
}

// Every key is rendered, in this fixed order, with null for an absent optional and 0 or false for
// the defaults, and parsing that text gives the default state back.
TEST(UpdateState, EmptyStateRoundTripsWithAllKeys) {
  std::string text = render_update_state(UpdateState{});
  EXPECT_EQ(text,
            "{\n  \"last_check_at\": 0,\n  \"latest_version\": null,\n  \"updated_to\": null,\n"
            "  \"notified_version\": null,\n  \"last_error\": null,\n  \"error_surfaced\": false\n}");
  auto back = parse_update_state(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, UpdateState{});
}

// A state with every field set, including an error record whose message holds quotes, must survive
// render then parse unchanged, which exercises escaping.
TEST(UpdateState, FullStateRoundTrips) {
  UpdateState state{17, "0.2.41", "0.2.41", "0.2.42", UpdateErrorRecord{"0.2.41", "download", "cut \"short\"", 99},
                    true};
  auto back = parse_update_state(render_update_state(state));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, state);
}

// Loading never fails: a missing file, an error record missing its fields, or text after the
// object all give the default state, while unknown keys are tolerated on load but are not written
// back on save.
TEST(UpdateState, LoadFallsBackAndSaveDropsUnknownKeys) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("ZAV_CONFIG_DIR", dir.path().string());
  EXPECT_EQ(load_update_state(), UpdateState{});  // no file
  test::write_file(update_state_path(), R"({"last_error": {"stage": "check"}, "last_check_at": 5})");
  EXPECT_EQ(load_update_state(), UpdateState{});  // half an error record: unreadable as a whole
  test::write_file(update_state_path(), R"({"last_check_at": 5} trailing)");
  EXPECT_EQ(load_update_state(), UpdateState{});
  test::write_file(update_state_path(), R"({"last_check_at": 5, "extra": [1, 2]})");
  UpdateState loaded = load_update_state();
  EXPECT_EQ(loaded.last_check_at, 5);
  save_update_state(loaded);
  EXPECT_EQ(test::read_file(update_state_path()).find("extra"), std::string::npos);

  // Recording an error keeps what was already stored (last_check_at stays 5), stores the stage as
  // "checksum" with the given version, stamps a positive time and leaves error_surfaced false.
  record_update_error("0.2.41", UpdateError{kStageChecksum, "mismatch"});
  UpdateState after = load_update_state();
  EXPECT_EQ(after.last_check_at, 5);
  ASSERT_TRUE(after.last_error);
  EXPECT_EQ(after.last_error->stage, "checksum");
  EXPECT_EQ(after.last_error->version, "0.2.41");
  EXPECT_GT(after.last_error->at, 0);
  EXPECT_FALSE(after.error_surfaced);
}

// The period comes from ZAV_UPDATE_EVERY_HOURS: unset, zero, negative or non-numeric values fall
// back to one day (86400 s); spaces around the number and a leading '+' are accepted; an hour
// count whose seconds pass the int64 range, such as 99999999999999999 times 3600, saturates at
// INT64_MAX.
TEST(UpdateState, DueRuleFollowsThePeriod) {
  test::ScopedEnv env;
  struct Case {
    std::optional<std::string> hours;
    int64_t period;
  } cases[] = {{std::nullopt, 86400}, {"0", 86400}, {"-5", 86400}, {"soon", 86400}, {" 1 ", 3600},
               {"+2", 7200}, {"99999999999999999", INT64_MAX}};
  for (const auto& c : cases) {
    if (c.hours)
      env.set("ZAV_UPDATE_EVERY_HOURS", *c.hours);
    else
      env.unset("ZAV_UPDATE_EVERY_HOURS");
    EXPECT_EQ(take_config_snapshot().update_check_period_secs, c.period) << c.hours.value_or("(unset)");
  }
  env.set("ZAV_UPDATE_EVERY_HOURS", "1");
  const int64_t hour = take_config_snapshot().update_check_period_secs;
  // A check is due once now minus the last check reaches the period: 3599 s later is not due, 3600
  // s is; a never-stamped 0 is due, and a stamp later than now is not.
  EXPECT_FALSE(update_check_due(1000, 1000 + 3599, hour));
  EXPECT_TRUE(update_check_due(1000, 1000 + 3600, hour));
  EXPECT_TRUE(update_check_due(0, 1700000000, hour));
  EXPECT_FALSE(update_check_due(2000, 1000, hour));  // a check stamped after now
}

// Gives each test its own state folder and LOCALAPPDATA, and creates Programs/zav under the latter
// so the default install folder exists; exe_at makes a one-byte file at a path under the temporary
// folder, creating its parents.
class InstallChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("ZAV_CONFIG_DIR", (dir.path() / "state").string());
    env.set("LOCALAPPDATA", (dir.path() / "local").string());
    fs::create_directories(dir.path() / "local" / "Programs" / "zav");
  }
  fs::path exe_at(const fs::path& relative) {
    fs::path exe = dir.path() / relative;
    fs::create_directories(exe.parent_path());
    test::write_file(exe, "x");
    return exe;
  }
  test::TempDir dir;
  test::ScopedEnv env;
};

// An executable one or more folders below a folder named target, in any letter case, is dev, as is
// one beside a CMakeCache.txt; one directly in target is not, and with no executable path the
// channel is wheel.
TEST_F(InstallChannelTest, BuildFoldersAreDev) {
  EXPECT_EQ(install_channel_of(exe_at("target/debug/zav")), InstallChannel::dev);
  EXPECT_EQ(install_channel_of(exe_at("Target/x/Release/zav")), InstallChannel::dev);
  EXPECT_EQ(install_channel_of(exe_at("target/zav")), InstallChannel::wheel);
  fs::path cmake_build = exe_at("build/zav");
  test::write_file(cmake_build.parent_path() / "CMakeCache.txt", "");
  EXPECT_EQ(install_channel_of(cmake_build), InstallChannel::dev);
  EXPECT_EQ(install_channel_of(std::nullopt), InstallChannel::wheel);
}

// Standalone follows from living in LOCALAPPDATA/Programs/zav, or from a marker naming exactly
// this path; the marker still reads with the prefix bytes written twice before it, its channel
// word is case-sensitive ("Standalone" gives wheel), and a marker lacking its path is unreadable.
TEST_F(InstallChannelTest, MarkerAndDefaultFolderMakeStandalone) {
  fs::path elsewhere = exe_at("opt/bin/zav");
  EXPECT_EQ(install_channel_of(elsewhere), InstallChannel::wheel);
  fs::path in_default = exe_at("local/Programs/zav/zav");
  EXPECT_EQ(install_channel_of(in_default), InstallChannel::standalone);

  fs::create_directories(install_marker_path().parent_path());
  test::write_file(install_marker_path(),
                   "\xEF\xBB\xBF\xEF\xBB\xBF" + render_marker(Marker{"standalone", elsewhere.string(), 5}));
  auto marker = read_install_channel();
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->path, elsewhere.string());
  EXPECT_EQ(install_channel_of(elsewhere), InstallChannel::standalone);

  test::write_file(install_marker_path(), render_marker(Marker{"Standalone", elsewhere.string(), 5}));
  EXPECT_EQ(install_channel_of(elsewhere), InstallChannel::wheel);
  test::write_file(install_marker_path(), R"({"channel": "standalone"})");
  EXPECT_FALSE(read_install_channel());
}

// With the marker gone nothing is located; once written, the marked path is returned as written,
// even though nothing exists there.
TEST_F(InstallChannelTest, LocatesTheMarkedTarget) {
  // The test program runs from the build folder: only the marker names a target.
  fs::remove(install_marker_path());
  EXPECT_FALSE(locate_installed_binary());
  write_install_channel(Marker{"standalone", "/somewhere/zav", 1});
  EXPECT_EQ(locate_installed_binary(), fs::path("/somewhere/zav"));
}

// The lock holds "pid written-at start-time". A second take fails while the lock is fresh, and
// freshness for a running holder goes by the file's modification time: 3600 s old is still held,
// 3601 s is stale and taken over, and a time in the future counts as held; release removes the
// file.
TEST(UpdateLock, HeldFreshAndTakenOverWhenStale) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("ZAV_CONFIG_DIR", (dir.path() / "state").string());
  int64_t now = now_unix_secs();
  ASSERT_TRUE(acquire_update_lock(now));
  std::string content = test::read_file(update_lock_path());
  auto me = platform::current_process_stamp();
  ASSERT_TRUE(me.started);
  EXPECT_EQ(content, std::to_string(::getpid()) + " " + std::to_string(now) + " " + std::to_string(*me.started));
  EXPECT_FALSE(acquire_update_lock(now));
  EXPECT_TRUE(update_lock_fresh(now));

  auto age_lock = [&](int64_t secs) {
    auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(now - secs)));
    fs::last_write_time(update_lock_path(), when);
  };
  age_lock(3600);
  EXPECT_FALSE(acquire_update_lock(now));
  EXPECT_TRUE(update_lock_fresh(now));
  age_lock(-600);  // made in the future: held
  EXPECT_FALSE(acquire_update_lock(now));
  age_lock(3601);
  EXPECT_FALSE(update_lock_fresh(now));
  EXPECT_TRUE(acquire_update_lock(now));
  release_update_lock();
  EXPECT_FALSE(fs::exists(update_lock_path()));
}

// A lock whose holder no longer runs is stale at once, whatever its age; one
// whose holder runs waits for the hour; one that names no holder is fresh for
// a short grace (below).
TEST(UpdateLock, ALockOfAHolderThatEndedIsTakenOverAtOnce) {
  // Every case is written with the current time, so only who the holder is decides: a held lock is
  // left byte for byte, a taken one is rewritten to name this process. A pid whose start time
  // differs from the recorded one counts as a holder that ended; empty content, text naming no
  // process and a negative pid count as held, being new.
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("ZAV_CONFIG_DIR", (dir.path() / "state").string());
  fs::create_directories(dir.path() / "state");
  int64_t now = now_unix_secs();
  auto me = platform::current_process_stamp();
  auto ended = test::ended_process_stamp();
  ASSERT_TRUE(me.started && ended.started);
  auto text = [&](long pid, std::optional<uint64_t> started) {
    return std::to_string(pid) + " " + std::to_string(now) + (started ? " " + std::to_string(*started) : "");
  };
  struct Case {
    const char* what;
    std::string content;
    bool held;
  } cases[] = {
      {"a killed holder", text(ended.pid, ended.started), false},
      {"a killed holder of an older version (no start time)", text(ended.pid, std::nullopt), false},
      {"a running holder", text(me.pid, me.started), true},
      {"a running holder, its line ended", text(me.pid, me.started) + "\n", true},
      {"a killed holder, its line ended", text(ended.pid, ended.started) + "\n", false},
      {"a killed holder, its line ended the DOS way", text(ended.pid, ended.started) + "\r\n", false},
      {"a running holder named by its id alone", "1 1", true},
      {"a process that took the holder's id later", text(me.pid, *me.started + 1), false},
      {"a holder killed before it wrote", "", true},
      {"content that names no process", "1 1 x", true},
      {"a number that names a process group", text(-1, std::nullopt), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(update_lock_path(), c.content);
    EXPECT_EQ(update_lock_fresh(now), c.held);
    EXPECT_EQ(acquire_update_lock(now), !c.held);
    EXPECT_EQ(test::read_file(update_lock_path()), c.held ? c.content : text(me.pid, me.started));
  }
}

// The start time of `pid` (the 22nd field of its stat line) as /proc shows
// it, also while it waits to be reaped.
std::string start_time_in_proc(pid_t pid) {
  // The command name in field 2 sits in parentheses and may itself hold spaces or ')', so fields
  // are read only after the last ')', and the loop stops with word at field 22.
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return "";
  std::istringstream fields(stat.substr(name_end + 1));
  std::string word;
  for (int field = 3; field <= 22 && fields >> word; ++field) {
  }
  return word;
}

// A lock that names no holder (a writer killed between creating and writing
// it, or something not ours at the name) is held while it is new, and taken
// over once it is some seconds past its grace of half a minute. Every look at
// it runs in a child with a limit, so a reader that would wait on the FIFO
// fails the test instead of hanging it.
TEST(UpdateLock, ALockThatNamesNoHolderIsStaleAfterAShortGrace) {
  // Each look runs in a bounded child and reports a set of bits: fresh, taken, and whether the
  // taken lock is a regular file whose content matches the child's pid, the look's time and its
  // start time as read from /proc.
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("ZAV_CONFIG_DIR", (dir.path() / "state").string());
  fs::create_directories(dir.path() / "state");
  const int64_t now = now_unix_secs();
  // The limit only turns a hang into a failure; a look takes milliseconds.
  constexpr std::chrono::seconds kLookLimit{60};
  enum Seen { fresh = 1, taken = 2, names_the_taker = 4 };
  // An update's look: is the lock fresh, can it be taken; once taken, it is
  // a regular file that names the process that took it.
  auto look = [&]() -> std::optional<int> {
    // The taker as this process sees it in /proc, not as it says of itself.
    std::string taker;
    // The third callback runs in the parent with the child's pid, building from /proc the exact
    // content the child should write if it takes the lock.
    std::optional<int> seen = test::exit_code_within(
        kLookLimit,
        [&] {
          int seen = update_lock_fresh(now) ? fresh : 0;
          return acquire_update_lock(now) ? seen | taken : seen;
        },
        [&](pid_t child) { taker = std::to_string(child) + " " + std::to_string(now) + " " + start_time_in_proc(child); });
    if (seen && (*seen & taken) && fs::symlink_status(update_lock_path()).type() == fs::file_type::regular &&
        test::read_file(update_lock_path()) == taker)
      *seen |= names_the_taker;
    return seen;
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"an empty lock", [](const fs::path& p) { test::write_file(p, ""); }},
      {"a lock that names no process", [](const fs::path& p) { test::write_file(p, "1 1 x"); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a link to nowhere", [&](const fs::path& p) { fs::create_symlink(dir.path() / "nowhere", p); }},
  };
  struct Age {
    int64_t secs;
    int seen;
  } ages[] = {{0, fresh}, {40, taken | names_the_taker}};
  for (const auto& c : cases) {
    for (const auto& age : ages) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(age.secs) + " s old");
      // remove_all clears whatever the previous case planted, a folder included, before the next
      // one is planted.
      fs::remove_all(update_lock_path());
      c.plant(update_lock_path());
      // The entry's own time: a link's, not its target's.
      const timespec when[2] = {{now - age.secs, 0}, {now - age.secs, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, update_lock_path().c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
      std::optional<int> seen = look();
      ASSERT_TRUE(seen) << "a look at the lock did not end";
      EXPECT_EQ(*seen, age.seen);
    }
  }
}

}  // namespace
}  // namespace zav::tools
