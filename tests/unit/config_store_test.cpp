/*
 * Checks the configuration store: where config.json lives, how it loads and saves, how it fails on
 * bad files, and how environment switches override stored values. Before each test the fixture
 * points HOME and ZAV_CONFIG_DIR into a fresh temporary folder and clears ZAV_OFFLINE and
 * ZAV_BUILD_BACKEND, so each test starts with no file and no override. Tests drive the store
 * through its setters, loaders and take_config_snapshot. They then check the file's text and mode,
 * leftover entries in the state folder, and the resulting snapshot. The bad-file and concurrency
 * tests run the store in child processes, so a hang or crash becomes a test failure.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <fstream>

#include "config/config.h"
#include "config/config_snapshot.h"
#include "platform/exclusive_file.h"
#include "support/bounded_child.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Every test works on its own state folder.
class ConfigStore : public ::testing::Test {
 protected:
  // HOME is set as well, so the fallback tests (empty or non-Unicode ZAV_CONFIG_DIR) resolve under
  // the temporary folder and not a real home. Clearing the two switches keeps the caller's
  // environment from changing what the snapshot reports.
  void SetUp() override {
    env.set("HOME", (dir.path() / "home").string());
    env.set("ZAV_CONFIG_DIR", state().string());
    env.unset("ZAV_OFFLINE");
    env.unset("ZAV_BUILD_BACKEND");
  }
  // The folder is two levels below the root, so a first save must create missing parents; one test
  // puts a file at this path so that creation fails.
  fs::path state() const { return dir.path() / "state" / "nested"; }
  fs::path file() const { return state() / "config.json"; }
  // Sorted names of everything in the state folder, compared with {"config.json"} to show no
  // temporary file remains; directory_iterator throws if the folder does not exist, so call it
  // only after a save.
  std::vector<std::string> state_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(state())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir;
  test::ScopedEnv env;
};

// An empty setting falls back to HOME/.zav, surrounding spaces are kept and give a relative path,
// and bytes that are not Unicode are treated like no setting.
TEST_F(ConfigStore, PathFollowsTheStateDirectorySetting) {
  EXPECT_EQ(config_path(), state() / "config.json");
  EXPECT_EQ(config_dir(), state());
  env.set("ZAV_CONFIG_DIR", "");
  EXPECT_EQ(config_path(), dir.path() / "home" / ".zav" / "config.json");
  env.set("ZAV_CONFIG_DIR", " spaced ");
  EXPECT_EQ(config_path(), fs::path(" spaced ") / "config.json");
  env.set("ZAV_CONFIG_DIR", "\xff\xfe");  // not Unicode: ignored
  EXPECT_EQ(config_path(), dir.path() / "home" / ".zav" / "config.json");
}

// Loading is read-only: with no file it returns the defaults and must not create the folder, and
// the snapshot reports platformio and offline false.
TEST_F(ConfigStore, MissingFileLoadsTheDefaultsAndStaysMissing) {
  auto loaded = load_config();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, default_config());
  EXPECT_FALSE(config_exists());
  EXPECT_FALSE(fs::exists(state()));
  EXPECT_EQ(take_config_snapshot().backend, BuildBackendKind::platformio);
  EXPECT_FALSE(take_config_snapshot().offline);
}

TEST_F(ConfigStore, FirstSetterCreatesAPrivateFileWithTheDefaultsAndTheChange) {
  ASSERT_TRUE(set_build_backend("Arduino").ok());
  EXPECT_TRUE(config_exists());
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so 0600 means read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Config expected = default_config();
  expected.build.backend = "Arduino";  // stored as given
  EXPECT_EQ(read_file(file()), render_config(expected));
  // The stored text is "Arduino" as given, yet the snapshot maps it to the arduino kind, so
  // normalisation happens when the value is read, not when it is saved.
  EXPECT_EQ(take_config_snapshot().backend, BuildBackendKind::arduino);
  EXPECT_EQ(state_entries(), std::vector<std::string>{"config.json"});  // no temporary file left
}

// Each setter rewrites the whole file, and the checks below show that every other field keeps its
// earlier value.
TEST_F(ConfigStore, SettersChangeOnlyTheirFields) {
  // Empty port and board strings are stored as null, as the device comparison and the rendered
  // text both show.
  ASSERT_TRUE(set_default_device("", "", "esp32:esp32:esp32", 115200).ok());
  ASSERT_TRUE(set_last_build("/b/x.elf", "elf", 1700000000).ok());
  ASSERT_TRUE(set_mcp_tokens("ma", "mr").ok());
  ASSERT_TRUE(set_platform_tokens("pa", "pr").ok());
  ASSERT_TRUE(set_build_board(std::string("esp32dev")).ok());

  DeviceConfig device = *load_default_device();
  EXPECT_EQ(device, (DeviceConfig{std::nullopt, std::nullopt, "esp32:esp32:esp32", 115200}));
  // Pins the rendered layout: nested keys indented four spaces, JSON null for absent values, and
  // the order port, board, fqbn.
  EXPECT_NE(read_file(file()).find("\"port\": null,\n    \"board\": null,\n    \"fqbn\": \"esp32:esp32:esp32\""),
            std::string::npos);
  EXPECT_EQ(*load_last_build(), (LastBuild{"/b/x.elf", "elf", 1700000000}));
  EXPECT_EQ(*load_mcp_tokens(), (McpConfig{"ma", "mr"}));
  DiagnosisConfig diagnosis = *load_diagnosis_config();
  EXPECT_EQ(diagnosis.access_token, std::optional<std::string>("pa"));
  // Setting platform tokens fills only the access token; the server URL stays at its default.
  EXPECT_EQ(diagnosis.server_url, default_diagnosis_config().server_url);
  EXPECT_EQ(load_build_config()->board, std::optional<std::string>("esp32dev"));

  // Clearing gives back defaults for those sections only; the device baud and the never-touched
  // debug section still match their earlier values.
  ASSERT_TRUE(clear_mcp_tokens().ok());
  ASSERT_TRUE(clear_platform_tokens().ok());
  ASSERT_TRUE(set_build_board(std::nullopt).ok());
  EXPECT_EQ(*load_mcp_tokens(), McpConfig{});
  EXPECT_FALSE(load_diagnosis_config()->refresh_token.has_value());
  EXPECT_FALSE(load_build_config()->board.has_value());
  EXPECT_EQ(load_default_device()->baud, 115200u);
  EXPECT_EQ(*load_debug_config(), DebugConfig{});
}

TEST_F(ConfigStore, VersionAndUnknownKeysOnTheNextSave) {
  // The hand-written file has an empty version, an empty port and an unknown "future" key; it is
  // not what the store would render.
  write_file(file(), R"({"version": "", "default_device": {"port": ""}, "future": {"x": [1]}, "offline": true})");
  ASSERT_TRUE(set_build_backend("platformio").ok());
  std::string saved = read_file(file());
  // rfind(prefix, 0) == 0 is a starts-with test: the version and port are kept verbatim at the
  // head of the saved file, while "future" is dropped.
  EXPECT_EQ(saved.rfind("{\n  \"version\": \"\",\n  \"default_device\": {\n    \"port\": \"\",", 0), 0u) << saved;
  EXPECT_EQ(saved.find("future"), std::string::npos);
  EXPECT_TRUE(take_config_snapshot().offline);
}

// The parser's root cause is wrapped with "Could not parse config: ". Column 17 is the second
// comma: { is 1, the quoted key ends at 10, the colon is 11, "1" fills 13 to 15 and the first
// comma is 16.
TEST_F(ConfigStore, SetterOnAnUnparsableFileFailsAndLeavesItAlone) {
  const std::string broken = "{\"version\": \"1\",, }\n";
  write_file(file(), broken);
  Status status = set_mcp_tokens("a", "b");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Could not parse config: key must be a string at line 1 column 17");
  EXPECT_EQ(status.error().root_cause(), "key must be a string at line 1 column 17");
  EXPECT_EQ(read_file(file()), broken);
  // A file that does not parse gives the snapshot its defaults.
  EXPECT_FALSE(take_config_snapshot().offline);
  EXPECT_EQ(take_config_snapshot().backend, BuildBackendKind::platformio);
}

// Each load and change runs in a child with a limit: one that waits on the
// FIFO, or reads the device without end, fails the test instead of hanging it.
TEST_F(ConfigStore, BadFilesGiveTheStoreErrorsWithoutCrashing) {
  // The limit only turns a hang into a failure; the largest file here takes
  // about a second.
  constexpr std::chrono::seconds kLimit{20};
  // Each child returns one string, so a successful load is prefixed with loaded_as to tell it
  // apart from an error message; a result equal to the defaults collapses to a short fixed text.
  const std::string loaded_as = "loaded: ";
  const std::string defaults = loaded_as + "the defaults";
  auto load = [&] {
    // An empty optional from text_within means the limit passed; the asserts below report that as
    // a hang.
    return test::text_within(kLimit, [&] {
      auto loaded = load_config();
      if (!loaded) return loaded.error().message();
      // A non-default result is rendered in full, so a failure message shows what was actually
      // loaded.
      return *loaded == default_config() ? defaults : loaded_as + render_config(*loaded);
    });
  };
  auto change = [&] {
    return test::text_within(kLimit, [&] {
      Status changed = set_build_board("esp32dev");
      return changed ? std::string("changed") : changed.error().message();
    });
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string message;  // empty: loads as the defaults
  };
  // 50 << 20 is 52,428,800 bytes.
  const size_t big = 50u << 20;
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directories(p); },
       "Could not read config: Is a directory (os error 21)"},
      {"empty", [](const fs::path& p) { write_file(p, ""); },
       "Could not parse config: EOF while parsing a value at line 1 column 0"},
      {"not UTF-8", [](const fs::path& p) { write_file(p, "{\"version\": \"\xff\", \"default_device\": {}}"); },
       "Could not read config: stream did not contain valid UTF-8"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "nowhere", p); }, ""},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Could not read config: not a regular file (a FIFO)"},
      {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "Could not read config: not a regular file (a device)"},
      {"deep nesting",
       [](const fs::path& p) {
         // Balanced brackets nested 100,000 deep under an unknown key; the expected result is the
         // defaults, so the loader must neither reject the nesting nor exhaust the stack.
         write_file(p, R"({"version": "1", "default_device": {}, "x": )" + std::string(100000, '[') +
                           std::string(100000, ']') + "}");
       },
       ""},
      {"50 MB unknown text",
       [&](const fs::path& p) {
         // A 50 MiB string under an unknown key must also load as the defaults.
         write_file(p, R"({"version": "1", "default_device": {}, "x": ")" + std::string(big, 'a') + "\"}");
       },
       ""},
      {"50 MB of brackets",
       [&](const fs::path& p) {
         // The brackets are never closed. The prefix is 44 characters, so the end of input is
         // reported at column 44 + big, which is 52,428,844.
         write_file(p, R"({"version": "1", "default_device": {}, "x": )" + std::string(big, '['));
       },
       "Could not parse config: EOF while parsing a list at line 1 column " + std::to_string(44 + big)},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty state folder, so a FIFO or link left by the previous case
    // cannot affect the next one.
    fs::remove_all(state());
    fs::create_directories(state());
    c.make(file());
    std::optional<std::string> loaded = load();
    ASSERT_TRUE(loaded) << c.name << ": the load did not end within " << kLimit.count() << " s";
    if (c.message.empty()) {
      // Asserting the prefix first separates "an error came back" from "the wrong config loaded".
      ASSERT_EQ(loaded->rfind(loaded_as, 0), 0u) << c.name << ": " << *loaded;
      EXPECT_EQ(*loaded, defaults) << c.name;
    } else {
      ASSERT_NE(loaded->rfind(loaded_as, 0), 0u) << c.name;
      EXPECT_EQ(*loaded, c.message) << c.name;
      // A change reads first: it fails alike and leaves what stands there.
      auto before = fs::symlink_status(file()).type();
      std::optional<std::string> changed = change();
      ASSERT_TRUE(changed) << c.name << ": the change did not end within " << kLimit.count() << " s";
      ASSERT_NE(*changed, "changed") << c.name;
      EXPECT_EQ(*changed, c.message) << c.name;
      EXPECT_EQ(fs::symlink_status(file()).type(), before) << c.name;
    }
  }
}

// A state folder that is a link to the real one (a dotfiles set-up) is locked
// as that folder: a change through the link waits for a holder of the real
// folder's lock, and one that cannot have the lock is an error, not a change
// made unlocked.
TEST_F(ConfigStore, ChangesThroughALinkedStateFolderTakeTheRealFoldersLock) {
  // The state folder is a link to a folder in another tree; the first change goes through the link
  // and must still land in the real folder.
  const fs::path real = dir.path() / "dotfiles" / "zav";
  const fs::path link = dir.path() / "linked";
  fs::create_directories(real);
  fs::create_symlink(real, link);
  env.set("ZAV_CONFIG_DIR", link.string());
  ASSERT_TRUE(set_build_board("esp32dev").ok());
  EXPECT_EQ(load_config()->build.board, "esp32dev");

  // The lock is taken on the real path with no wait; a change made through the link must contend
  // for this same lock.
  auto held = platform::lock_folder(real, std::chrono::milliseconds(0));
  ASSERT_TRUE(held) << held.error().message();
  Status changed = set_build_board("uno");
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().kind(), ErrorKind::timed_out);
  // The timeout message names the configured (link) path, and the wait lasts 10 s before it gives
  // up.
  EXPECT_EQ(changed.error().message(), "could not lock " + link.string() + ": still locked after 10 s");
  // The refused change left the file untouched, so the earlier board remains.
  EXPECT_EQ(load_config()->build.board, "esp32dev");
}

TEST_F(ConfigStore, SaveIntoAFolderThatCannotBeMadeIsAReadError) {
  // A regular file stands where the "nested" folder must go, so creating the state folder fails;
  // the store reports this with its read-error prefix.
  write_file(dir.path() / "state" / "nested", "a file where the folder should be");
  Status status = save_config(default_config());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message().rfind("Could not read config: ", 0), 0u) << status.error().message();
}

// Words are trimmed and case-insensitive: yes, 1, on and true force offline; off, 0, no and false
// force online; any other word, or no variable, defers to the stored value.
TEST_F(ConfigStore, OfflineSwitch) {
  struct Case {
    std::optional<std::string> env;
    bool stored;
    bool expected;
  } cases[] = {
      {" YeS ", false, true}, {"1", false, true}, {"on", false, true}, {"TRUE", false, true},
      {"OFF", true, false},   {"0", true, false}, {"no", true, false}, {"False", true, false},
      {"2", true, true},      {"maybe", false, false}, {std::nullopt, true, true}, {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    if (c.env)
      env.set("ZAV_OFFLINE", *c.env);
    else
      env.unset("ZAV_OFFLINE");
    Config config = default_config();
    config.offline = c.stored;
    // Saving each round sets the stored value that an unrecognised or unset variable defers to.
    ASSERT_TRUE(save_config(config).ok());
    EXPECT_EQ(take_config_snapshot().offline, c.expected) << c.env.value_or("(unset)") << " stored " << c.stored;
  }
  // Deferring to an unreadable configuration gives false.
  write_file(file(), "{\"offline\": true");
  env.set("ZAV_OFFLINE", "2");
  EXPECT_FALSE(take_config_snapshot().offline);
}

// A blank variable defers to the stored value, while a non-blank unrecognised one ("arduinocli")
// gives platformio even when arduino is stored. Stored text is trimmed and case-insensitive, and
// an empty stored value means platformio.
TEST_F(ConfigStore, BuildBackendSwitchAndNormalisation) {
  struct Case {
    std::optional<std::string> env;
    std::string stored;
    BuildBackendKind expected;
  } cases[] = {
      {"ARDUINO-CLI", "platformio", BuildBackendKind::arduino},
      {"arduinocli", "arduino", BuildBackendKind::platformio},
      {"   ", "arduino", BuildBackendKind::arduino},
      {std::nullopt, " Arduino-CLI ", BuildBackendKind::arduino},
      {std::nullopt, "", BuildBackendKind::platformio},
      {"platformio", "arduino", BuildBackendKind::platformio},
  };
  for (const auto& c : cases) {
    if (c.env)
      env.set("ZAV_BUILD_BACKEND", *c.env);
    else
      env.unset("ZAV_BUILD_BACKEND");
    ASSERT_TRUE(set_build_backend(c.stored).ok());
    EXPECT_EQ(take_config_snapshot().backend, c.expected) << c.env.value_or("(unset)") << " / " << c.stored;
  }
  EXPECT_EQ(backend_kind("\t arduino \n"), BuildBackendKind::arduino);
  EXPECT_EQ(backend_kind("\xC2\xA0" "arduino"), BuildBackendKind::arduino);  // Unicode white space is trimmed too
  // Only whole words match, so the prefix "ard" falls back to platformio.
  EXPECT_EQ(backend_kind("ard"), BuildBackendKind::platformio);
}

// Read beside the precise clock: time() reads a coarse one, which may lag a
// tick behind it and so still say the second before.
uint64_t precise_unix_secs() {
  timespec at{};
  ::clock_gettime(CLOCK_REALTIME, &at);
  // Truncates to whole seconds, the same unit unix_time_secs returns.
  return static_cast<uint64_t>(at.tv_sec);
}

TEST(UnixTime, IsWholeSecondsSinceTheEpoch) {
  // Two precise reads bracket the call, so any result between them is correct even across a second
  // boundary.
  uint64_t before = precise_unix_secs();
  uint64_t now = unix_time_secs();
  uint64_t after = precise_unix_secs();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(UnixTime, DropsTheFractionAndIsZeroBeforeTheEpoch) {
  using std::chrono::milliseconds;
  const std::chrono::system_clock::time_point epoch{};
  EXPECT_EQ(unix_secs_at(epoch), 0u);
  // The fraction is dropped: 1,999 ms gives 1.
  EXPECT_EQ(unix_secs_at(epoch + milliseconds(1999)), 1u);
  EXPECT_EQ(unix_secs_at(epoch + std::chrono::seconds(1700000000)), 1700000000u);
  // Times before the epoch clamp to 0; a flooring conversion would give -1 for the -500 ms case.
  EXPECT_EQ(unix_secs_at(epoch - milliseconds(500)), 0u);
  EXPECT_EQ(unix_secs_at(epoch - std::chrono::hours(24 * 365)), 0u);  // a clock set to 1969
}

// Several processes save in a loop while another reads: the reader only ever
// sees a whole file that parses, and no temporary file is left behind.
TEST_F(ConfigStore, ConcurrentSaversNeverExposeAPartialFile) {
  // The file exists before the writers start, so every read finds either this default record or a
  // writer's whole record.
  ASSERT_TRUE(save_config(default_config()).ok());
  // 4 writers with 150 rounds each make 600 saves racing one reader.
  const int writers = 4, rounds = 150;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Child branch: it counts failed saves and leaves with _exit, which skips atexit handlers and
    // the test framework's shutdown in the forked copy.
    if (pid == 0) {
      Config config = default_config();
      // Long texts make each write take several system calls.
      config.diagnosis.access_token = std::string(200000 + w * 1000, static_cast<char>('a' + w));
      int failures = 0;
      for (int i = 0; i < rounds; ++i) {
        // count / 1000 recovers the writer. For example, writer 2 in round 37 stores 2037, so the
        // reader expects 202,000 'c' characters.
        config.nudge_count = static_cast<uint64_t>(w * 1000 + i);
        if (!save_config(config).ok()) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  int reads = 0, bad = 0;
  std::string first_bad;
  std::vector<int> statuses(children.size(), -1);
  size_t finished = 0;
  // The parent reads continuously until every child has been reaped.
  while (finished < children.size()) {
    auto loaded = load_config();
    ++reads;
    if (!loaded.ok()) {
      // Only the first problem is kept for the failure message; later ones only increase the
      // count.
      if (bad++ == 0) first_bad = loaded.error().message();
    } else if (loaded->nudge_count != 0) {
      // Each writer's record is whole: its own token with its own count.
      const auto& token = loaded->diagnosis.access_token;
      uint64_t writer = loaded->nudge_count / 1000;
      if (!token || token->size() != 200000 + writer * 1000 ||
          token->find_first_not_of(static_cast<char>('a' + writer)) != std::string::npos) {
        if (bad++ == 0) first_bad = "a record mixed from two writers";
      }
    }
    // WNOHANG polls without blocking, so reads continue while children run; each status is
    // recorded once, and -1 marks a child still running.
    for (size_t i = 0; i < children.size(); ++i) {
      if (statuses[i] != -1) continue;
      int status = 0;
      if (::waitpid(children[i], &status, WNOHANG) == children[i]) {
        statuses[i] = status;
        ++finished;
      }
    }
  }
  // Exit code 0 means every save in that child succeeded.
  for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(bad, 0) << first_bad;
  // More than one read shows the reader ran while the writers were still saving.
  EXPECT_GT(reads, 1);
  EXPECT_EQ(state_entries(), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace zav
