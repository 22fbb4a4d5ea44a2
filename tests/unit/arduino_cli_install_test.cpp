/*
 * Tests install_arduino_cli against a loopback HTTP server that serves a release archive and its
 * checksum list, and add_to_user_path against a profile store and the process PATH. The fixture
 * points HOME, XDG_DATA_HOME, TMPDIR and the download base URL into a TempDir, so installs land
 * under data/Programs/arduino-cli and the user PATH is kept in home/.profile. Each test publishes
 * files, runs the installer with its progress captured into a string, and checks the printed
 * lines, the files left behind and how often the server was asked for the archive.
 */
#include "tools/build/arduino_cli_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "platform/user_path.h"
#include "support/archive_fixtures.h"
#include "support/download_fixtures.h"
#include "support/loopback_http.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav::tools {
namespace fs = std::filesystem;
using test::FixtureEntry;
using test::sha256_of;

namespace {

// The progress lines as a terminal shows them, one line ending each.
ProgressSink into(std::ostringstream& out) {
  // The stream is captured by reference, so it must outlive every call of the returned sink.
  return [&out](const std::string& line) { out << line << "\n"; };
}

const char* kAsset = "/arduino-cli/arduino-cli_latest_Linux_64bit.tar.gz";
const char* kSums = "/arduino-cli/arduino-cli_latest_checksums.txt";

// A licence sits beside the program, so the tests can show that only the program is unpacked.
std::string release(const std::string& program) {
  return test::make_tar_gz({{"LICENSE.txt", "licence"}, {"arduino-cli", program}});
}

}  // namespace

class ArduinoCliInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", (dir.path() / "home").string());
    env.set("XDG_DATA_HOME", (dir.path() / "data").string());
    env.set("TMPDIR", (dir.path() / "tmp").string());
    env.set("ZAV_ARDUINO_CLI_BASE_URL", server.base_url() + "/");
    // A fixed PATH makes the appended value checkable exactly.
    env.set("PATH", "/usr/bin:/bin");
    // Programs is not created here; the installer makes it.
    for (auto sub : {"home", "data", "tmp"}) fs::create_directories(dir.path() / sub);
  }

  // Publishes an archive and the checksum list that names it.
  void publish(const std::string& archive, const std::string& listed_sum = "") {
    server.serve(kAsset, archive);
    // The list opens with a line for another file, so the installer must find its asset's line by
    // name; an empty listed_sum means the archive's real SHA-256.
    server.serve(kSums, std::string(64, '0') + "  arduino-cli_1.0_Windows_64bit.zip\n" +
                            (listed_sum.empty() ? sha256_of(archive) : listed_sum) +
                            "  arduino-cli_latest_Linux_64bit.tar.gz\n");
  }

  fs::path install_dir() const { return dir.path() / "data" / "Programs" / "arduino-cli"; }
  fs::path exe() const { return install_dir() / "arduino-cli"; }
  fs::path profile() const { return dir.path() / "home" / ".profile"; }

  test::TempDir dir;
  test::ScopedEnv env;
  test::LoopbackHttpServer server;
};

TEST_F(ArduinoCliInstall, DownloadsChecksUnpacksAndAddsToPath) {
  publish(release("#!/bin/sh\necho 1.0\n"));
  std::ostringstream out;
  auto got = install_arduino_cli(false, into(out));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, exe());
  // Each sink call ends one line, so "Extracting… " and "done" arrive as two calls.
  EXPECT_EQ(out.str(), "  Platform  : linux x86_64\n"
                       "  Download  : " + server.base_url() + kAsset + "\n"
                       "  Install   : " + install_dir().string() + "\n"
                       "\n"
                       "  Downloading…\n"
                       "  Extracting… \n"
                       "done\n"
                       "  Added " + install_dir().string() + " to user PATH\n");
  EXPECT_EQ(test::read_file(exe()), "#!/bin/sh\necho 1.0\n");
  struct stat st {};
  ASSERT_EQ(::stat(exe().c_str(), &st), 0);
  // Masks off the file type bits to compare mode bits only.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Only the executable is unpacked.
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir()), fs::directory_iterator()), 1);
  EXPECT_EQ(platform::read_user_path(profile()), install_dir().string());
  // The folder is appended to the process PATH set in SetUp, with a colon between.
  EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin:/bin:" + install_dir().string());
  // The download stays in the private temp folder.
  EXPECT_TRUE(fs::exists(dir.path() / "tmp" / ("zav-" + std::to_string(::getuid())) / "arduino-cli-dl.tar.gz"));
}

// A plain file at exe counts as installed: the archive is never requested; forcing downloads it
// exactly once and overwrites.
TEST_F(ArduinoCliInstall, KeepsAnInstalledCopyUnlessForced) {
  publish(release("new"));
  test::write_file(exe(), "old");
  std::ostringstream out;
  auto got = install_arduino_cli(false, into(out));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(out.str(), "  arduino-cli already installed at " + exe().string() + "\n");
  EXPECT_EQ(test::read_file(exe()), "old");
  EXPECT_EQ(server.hits(kAsset), 0);

  std::ostringstream forced;
  got = install_arduino_cli(true, into(forced));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(test::read_file(exe()), "new");
  EXPECT_EQ(server.hits(kAsset), 1);
}

TEST_F(ArduinoCliInstall, AcceptsTheProgramInASubfolderOrUnderALongerName) {
  // Each round forces a reinstall over the previous round's program.
  for (const auto& name : {"arduino-cli_1.0/bin/arduino-cli", "old-arduino-cli"}) {
    publish(test::make_tar_gz({{"README", "r"}, {name, "found"}}));
    std::ostringstream out;
    auto got = install_arduino_cli(true, into(out));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(test::read_file(exe()), "found");
  }
}

TEST_F(ArduinoCliInstall, FailuresStopBeforeAnythingIsInstalled) {
  const std::string good = release("program");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
  } cases[] = {
      {"404 answer", [&] { server.serve(kAsset, "no such release", 404); server.serve(kSums, sha256_of(good) + "  arduino-cli_latest_Linux_64bit.tar.gz\n"); },
       "arduino-cli download does not match its published checksum"},
      {"truncated", [&] { publish(good); server.serve_truncated(kAsset, good.substr(0, 40), good.size()); },
       "reading response bytes"},
      {"wrong checksum", [&] { publish(good, std::string(64, 'a')); }, "arduino-cli download does not match its published checksum"},
      {"no checksum list", [&] { publish(good); server.serve(kSums, "gone", 404); }, "could not obtain the published checksum of arduino-cli"},
      {"not listed", [&] { server.serve(kAsset, good); server.serve(kSums, sha256_of(good) + "  other.tar.gz\n"); },
       "could not obtain the published checksum of arduino-cli"},
      {"no program inside", [&] { publish(test::make_tar_gz({{"LICENSE.txt", "l"}, {"arduino-cli.1", "manual"}})); },
       "arduino-cli binary not found in zip"},
      {"not an archive", [&] { publish("plain text, not gzip"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    std::ostringstream out;
    auto got = install_arduino_cli(false, into(out));
    ASSERT_FALSE(got.ok());
    if (c.message.empty()) {
      EXPECT_FALSE(got.error().message().empty());  // the reader's own text
    } else {
      EXPECT_EQ(got.error().message(), c.message);
    }
    EXPECT_FALSE(fs::exists(exe()));
    EXPECT_FALSE(fs::exists(profile()));
    // directory_iterator throws on a missing folder, so the install folder must exist after every
    // failure, and it must stay empty.
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir()), fs::directory_iterator()), 0);
  }
}

TEST_F(ArduinoCliInstall, UnreachableServer) {
  // A server started and stopped at once leaves a port nothing listens on.
  int port;
  {
    test::LoopbackHttpServer gone;
    port = gone.port();
  }
  env.set("ZAV_ARDUINO_CLI_BASE_URL", "http://127.0.0.1:" + std::to_string(port));
  std::ostringstream out;
  auto got = install_arduino_cli(false, into(out));
  ASSERT_FALSE(got.ok());
  // The top message stays generic; the root cause must carry a lower-level reason.
  EXPECT_EQ(got.error().message(), "download failed");
  EXPECT_FALSE(got.error().root_cause().empty());
  EXPECT_NE(got.error().root_cause(), "download failed");
}

TEST_F(ArduinoCliInstall, InstallFolderThatCannotBeCreated) {
  // A file where Programs should be makes creating the folder fail.
  test::write_file(dir.path() / "data" / "Programs", "a file where the folder should be");
  std::ostringstream out;
  auto got = install_arduino_cli(false, into(out));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "creating install directory");
}

// Row two appends to the stored /opt/a, giving "/opt/a:" plus the folder; in row three a stored
// entry differing only in letter case counts as present, yet the process PATH still gains the
// folder; with no store nothing is printed, and an empty PATH becomes the folder alone with no
// empty entry.
TEST(AddToUserPath, MessagesStoreAndProcessPath) {
  const std::string folder = "/home/u/.local/share/Programs/arduino-cli";
  struct Case {
    std::optional<std::string> profile_text;  // none: no store at all
    std::optional<std::string> process_path;
    std::string line;
    std::optional<std::string> stored;
    std::string path_after;
  } cases[] = {
      {"", "/usr/bin", "  Added " + folder + " to user PATH\n", folder, "/usr/bin:" + folder},
      {"export PATH=\"${PATH:+$PATH:}\"'/opt/a'  # user PATH, managed by zav\n", "/usr/bin",
       "  Added " + folder + " to user PATH\n", "/opt/a:" + folder, "/usr/bin:" + folder},
      {"export PATH=\"${PATH:+$PATH:}\"'/HOME/U/.LOCAL/SHARE/PROGRAMS/ARDUINO-CLI'  # user PATH, managed by zav\n",
       "/usr/bin", "  " + folder + " already in user PATH\n", "/HOME/U/.LOCAL/SHARE/PROGRAMS/ARDUINO-CLI",
       "/usr/bin:" + folder},
      {"export PATH=\"${PATH:+$PATH:}\"'" + folder + "-nightly'  # user PATH, managed by zav\n", std::nullopt,
       "  " + folder + " already in user PATH\n", folder + "-nightly", folder},
      {std::nullopt, "", "", std::nullopt, folder},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::ScopedEnv env;
    std::optional<fs::path> store;
    if (c.profile_text) {
      store = dir.path() / ".profile";
      // An empty profile_text means a store path whose file does not exist yet.
      if (!c.profile_text->empty()) test::write_file(*store, *c.profile_text);
    }
    if (c.process_path) env.set("PATH", *c.process_path);
    else env.unset("PATH");
    std::ostringstream out;
    add_to_user_path(folder, into(out), store);
    EXPECT_EQ(out.str(), c.line);
    if (store) {
      EXPECT_EQ(platform::read_user_path(*store), c.stored);
    }
    EXPECT_EQ(std::string(std::getenv("PATH")), c.path_after);
  }
}

// A folder that cannot be written as text would add an empty entry, which a
// shell takes for the working directory.
TEST(AddToUserPath, AFolderThatIsNotTextLeavesTheProcessPathAlone) {
  // Byte 0xff never occurs in UTF-8, so this folder has no text form.
  const fs::path folder = "/home/u\xff/Programs/arduino-cli";
  for (std::optional<std::string> before : {std::optional<std::string>("/usr/bin"), std::optional<std::string>()}) {
    test::ScopedEnv env;
    if (before) env.set("PATH", *before);
    else env.unset("PATH");
    std::ostringstream out;
    add_to_user_path(folder, into(out), std::nullopt);
    const char* after = std::getenv("PATH");
    // PATH must be exactly as before, including still unset.
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, before);
  }
}

}  // namespace zav::tools
