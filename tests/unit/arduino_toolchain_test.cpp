/*
 * Tests the Arduino tool-chain set-up against a shell-script arduino-cli and a loopback HTTP
 * server, so no real tool or network is used. The fixture builds a sandbox in a temporary folder
 * and points the process at it through environment variables. The sandbox holds a bin folder as
 * the whole PATH, a home, a working folder, a tmp folder and a sketchbook. The fake CLI appends
 * every command line it gets to a log, and each test reads that log to check which commands ran
 * and in what order. The tests cover the order of set-up steps, per-step failure texts, installing
 * arduino-cli when it is absent, version checks, library-folder lookup and the staleness check of
 * a local SDK checkout.
 */
#include "tools/build/arduino_toolchain.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/archive_fixtures.h"
#include "support/download_fixtures.h"
#include "support/loopback_http.h"
#include "support/scoped_cwd.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"
#include "tools/build/c_sdk.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

// A stand-in arduino-cli: logs its arguments, prints the configured user
// folder (with CR LF, as it does on some systems) and fails the command that
// CLI_FAIL names. Shell built-ins only: PATH holds nothing else.
const char* kFakeCli =
    "#!/bin/sh\n"
    "echo \"$*\" >> \"$CLI_LOG\"\n"
    "if [ \"$*\" = 'config get directories.user' ]; then printf '%s\\r\\n' \"$CLI_USER_DIR\"; exit \"${CLI_CONFIG_RC:-0}\"; fi\n"
    "if [ \"$*\" = version ]; then echo 'arduino-cli  Version: 1.1.1'; exit \"${CLI_VERSION_RC:-0}\"; fi\n"
    "if [ -n \"$CLI_FAIL\" ]; then case \"$*\" in \"$CLI_FAIL\"*) echo failing >&2; exit 2;; esac; fi\n"
    "exit 0\n";

}  // namespace

class ArduinoToolchain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders must exist before PATH, HOME, TMPDIR and the working folder point into them.
    for (auto sub : {"bin", "home", "work", "tmp", "sketchbook"}) fs::create_directories(dir.path() / sub);
    // PATH holds only this folder, so arduino-cli exists only after put_cli_on_path writes it
    // here; tests that skip that call exercise the no-CLI paths.
    env.set("PATH", (dir.path() / "bin").string());
    env.set("HOME", (dir.path() / "home").string());
    // Unset so that a value from the outer environment cannot steer files out of the sandbox; the
    // install test expects its path under HOME/.local/share.
    env.unset("XDG_DATA_HOME");
    env.set("TMPDIR", (dir.path() / "tmp").string());
    // With no local checkout named, stale_c_sdk_checkout finds one only in the test that sets
    // this.
    env.unset("ZAV_SDK_C_SRC");
    // Held in an optional so it is entered only once the work folder exists; being declared after
    // dir, it is destroyed before dir.
    cwd.emplace(dir.path() / "work");
    env.set("CLI_LOG", log().string());
    // The fake CLI prints this for `config get directories.user`, which is why library() sits
    // under sketchbook/libraries/zav.
    env.set("CLI_USER_DIR", (dir.path() / "sketchbook").string());
    env.unset("CLI_FAIL");
    // Set-up downloads the SDK from here; a test can re-serve the path with a 404 to make that
    // step fail.
    server.serve("/sdk.tar.gz", test::zav_sdk_archive());
    env.set("ZAV_SDK_C_URL", server.url("/sdk.tar.gz"));
    env.set("ZAV_ARDUINO_CLI_BASE_URL", server.base_url());
  }

  fs::path log() const { return dir.path() / "cli.log"; }
  // The script creates the log on its first append, so a missing file means no command ran.
  std::string logged() const { return fs::exists(log()) ? test::read_file(log()) : ""; }
  fs::path library() const { return dir.path() / "sketchbook" / "libraries" / "zav"; }
  void put_cli_on_path() { test::write_script(dir.path() / "bin" / "arduino-cli", kFakeCli); }

  test::TempDir dir;
  test::ScopedEnv env;
  std::optional<test::ScopedCwd> cwd;
  test::LoopbackHttpServer server;
  std::vector<std::string> shown;
  // Collects every progress line so the install test can count and inspect them.
  ProgressSink progress = [this](const std::string& line) { shown.push_back(line); };
};

TEST_F(ArduinoToolchain, SetUpRunsTheStepsInOrderAndInstallsTheSdk) {
  put_cli_on_path();
  auto failure = setup_arduino_toolchain(progress);
  ASSERT_TRUE(failure.ok()) << failure.error().message();
  // The board index URL set-up passes with both core commands.
  const std::string index = "https://boards.example.com/esp32/package_esp32_index.json";
  // The user folder is asked for only after the three install steps, just before the SDK is
  // unpacked into its libraries folder.
  EXPECT_EQ(logged(), "core update-index --additional-urls " + index + "\n" +
                          "core install esp32:esp32 --additional-urls " + index + "\n" +
                          "lib install PubSubClient\n"
                          "config get directories.user\n");
  // The expected content is the file's own relative path, which shows the archive was unpacked to
  // the right place.
  EXPECT_EQ(test::read_file(library() / "src" / "zav_core.c"), "src/zav_core.c");
  EXPECT_NE(test::read_file(library() / ".zav_sync_meta").find("\nversion=3.1.4\n"), std::string::npos);
}

TEST_F(ArduinoToolchain, AFailedStepEndsTheSetUpWithItsText) {
  put_cli_on_path();
  struct Case {
    const char* fail;
    std::string message;
    size_t runs;  // how many arduino-cli runs happened
  } cases[] = {
      {"core update-index", "esp32 core install failed", 1},
      {"core install", "esp32 core install failed", 2},
      {"lib install", "PubSubClient install failed", 3},
  };
  // The script fails any command whose arguments start with CLI_FAIL. For example, "core install"
  // matches neither update-index nor lib install, so two commands are logged before the failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    // Cleared per case so the newline count covers only this run.
    fs::remove(log());
    env.set("CLI_FAIL", c.fail);
    auto failure = setup_arduino_toolchain(progress);
    ASSERT_FALSE(failure.ok());
    EXPECT_EQ(failure.error().message(), c.message);
    std::string text = logged();
    // Each logged command ends in one newline. No case reaches `config get directories.user`, so a
    // failed step stops set-up before the library folder is looked up.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.runs) << text;
    EXPECT_FALSE(fs::exists(library()));
  }

  env.unset("CLI_FAIL");
  // With the CLI steps passing, a 404 on the SDK archive ends set-up with the download-error
  // prefix.
  server.serve("/sdk.tar.gz", "gone", 404);
  auto failure = setup_arduino_toolchain(progress);
  ASSERT_FALSE(failure.ok());
  EXPECT_TRUE(failure.error().message().starts_with("could not download zav SDK: ")) << failure.error().message();
}

TEST_F(ArduinoToolchain, InstallsArduinoCliWhenNoneIsFound) {
  // Where set-up installs arduino-cli when PATH has none, under the sandbox HOME.
  const fs::path installed = dir.path() / "home" / ".local" / "share" / "Programs" / "arduino-cli" / "arduino-cli";
  // Nothing published yet: the install fails and so does the set-up.
  auto failure = setup_arduino_toolchain(progress);
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().message(), "could not install arduino-cli: could not obtain the published checksum of arduino-cli");

  // The published release is a tar.gz holding the fake CLI, and its checksum line has the form
  // "<sha256>  <archive name>", which the installer checks against.
  std::string release = test::make_tar_gz({{"arduino-cli", kFakeCli}});
  server.serve("/arduino-cli/arduino-cli_latest_Linux_64bit.tar.gz", release);
  server.serve("/arduino-cli/arduino-cli_latest_checksums.txt",
               test::sha256_of(release) + "  arduino-cli_latest_Linux_64bit.tar.gz\n");
  failure = setup_arduino_toolchain(progress);
  ASSERT_TRUE(failure.ok()) << failure.error().message();
  EXPECT_TRUE(fs::exists(installed));
  // The install's progress went to the sink, the last line naming the PATH change.
  ASSERT_FALSE(shown.empty());
  // Exactly two such lines are expected across the successful install.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "  Downloading…"), 2);
  EXPECT_EQ(shown.back(), "  Added " + installed.parent_path().string() + " to user PATH");
  // The freshly installed CLI then ran the remaining set-up steps, and the SDK was synced.
  EXPECT_NE(logged().find("lib install PubSubClient\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(library() / ".zav_sync_meta"));
}

TEST_F(ArduinoToolchain, VersionCheckAndAttachedRuns) {
  put_cli_on_path();
  const fs::path cli = dir.path() / "bin" / "arduino-cli";
  EXPECT_TRUE(arduino_cli_version(cli));
  // Makes the version command exit non-zero, which arduino_cli_version reports as false.
  env.set("CLI_VERSION_RC", "1");
  EXPECT_FALSE(arduino_cli_version(cli));
  EXPECT_FALSE(arduino_cli_version(dir.path() / "bin" / "missing"));

  EXPECT_TRUE(run_arduino_cli({"lib", "list"}));
  env.set("CLI_FAIL", "lib");
  EXPECT_FALSE(run_arduino_cli({"lib", "list"}));
  // With the script removed, nothing is on PATH, so this run fails without logging.
  fs::remove(cli);
  EXPECT_FALSE(run_arduino_cli({"lib", "list"}));
  // Two version lines, because the missing path never ran; two lib list lines, because the third
  // run found no CLI.
  EXPECT_EQ(logged(), "version\nversion\nlib list\nlib list\n");
}

TEST_F(ArduinoToolchain, LibraryFolderComesFromArduinoCliOrTheDefaultSketchbook) {
  const fs::path fallback = dir.path() / "home" / "Arduino" / "libraries" / "zav";
  // With no CLI the folder falls back to HOME/Arduino/libraries/zav.
  EXPECT_EQ(arduino_libraries_dir(), fallback);  // no arduino-cli
  put_cli_on_path();
  EXPECT_EQ(arduino_libraries_dir(), library());  // the CR LF is trimmed away
  // A non-zero exit from `config get` also falls back, even though a folder was printed.
  env.set("CLI_CONFIG_RC", "1");
  EXPECT_EQ(arduino_libraries_dir(), fallback);
  env.set("CLI_CONFIG_RC", "0");
  // Blank output, after trimming, is treated as no answer.
  env.set("CLI_USER_DIR", "  ");
  EXPECT_EQ(arduino_libraries_dir(), fallback);
}

// A checkout counts as stale when its source file is newer than the installed library's
// .zav_sync_meta.
TEST_F(ArduinoToolchain, StalenessIsMeasuredAgainstTheInstalledArduinoLibrary) {
  put_cli_on_path();
  // Not beside the working folder or above it, so only ZAV_SDK_C_SRC finds it.
  const fs::path checkout = dir.path() / "elsewhere" / "zav-sdk-c";
  test::write_file(checkout / "library.properties", "version=1\n");
  test::write_file(checkout / "src" / "zav_core.c", "x");
  env.set("ZAV_SDK_C_SRC", checkout.string());
  // There is no installed library yet, so there is nothing to compare with.
  EXPECT_FALSE(stale_c_sdk_checkout().has_value());  // nothing installed yet

  test::write_file(library() / ".zav_sync_meta", "synced");
  auto now = fs::file_time_type::clock::now();
  fs::last_write_time(library() / ".zav_sync_meta", now);
  // One minute older than the sync stamp gives no warning; one minute newer gives a warning naming
  // the checkout.
  fs::last_write_time(checkout / "src" / "zav_core.c", now - std::chrono::minutes(1));
  EXPECT_FALSE(stale_c_sdk_checkout().has_value());
  fs::last_write_time(checkout / "src" / "zav_core.c", now + std::chrono::minutes(1));
  auto warning = stale_c_sdk_checkout();
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->checkout, checkout);
  env.unset("ZAV_SDK_C_SRC");
  EXPECT_FALSE(stale_c_sdk_checkout().has_value());  // no checkout: no warning
}

}  // namespace zav::tools
