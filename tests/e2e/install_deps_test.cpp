// zav install-deps end to end: the real binary against a loopback release
// server, with fake python and pio scripts as the only programs on PATH.

#include <gtest/gtest.h>

#include "platform/user_path.h"
#include "support/archive_fixtures.h"
#include "support/download_fixtures.h"
#include "support/loopback_http.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace fs = std::filesystem;

namespace {

// Both paths are joined to the loopback server's base URL, and the checksum file names the asset
// by its file name.
const char* kAsset = "/arduino-cli/arduino-cli_latest_Linux_64bit.tar.gz";
const char* kSums = "/arduino-cli/arduino-cli_latest_checksums.txt";

// A stand-in arduino-cli that answers "version" like the real one.
const char* kGoodCli = "#!/bin/sh\nif [ \"$1\" = version ]; then echo 'arduino-cli  Version: 1.1.1'; exit 0; fi\nexit 1\n";
// It fails for any argument, writing to stderr and exiting 3, so the version check after install
// rejects it.
const char* kBrokenCli = "#!/bin/sh\necho 'cannot run' >&2\nexit 3\n";

// pio answering --version.
const char* kPio = "#!/bin/sh\n[ \"$1\" = --version ] && echo 'PlatformIO Core, version 6.1.15' && exit 0\nexit 1\n";

class InstallDeps : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the bench's own bin folder: no real python or pio can be reached.
    bench.env["PATH"] = bench.bin().string();
    // Downloads go to the loopback server, which answers only the paths that publish or a case has
    // served.
    bench.env["ZAV_ARDUINO_CLI_BASE_URL"] = server.base_url();
    bench.env["ZAV_NO_NUDGE"] = "1";
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    // Every test starts with a working release published. Cases that need something else serve
    // over it.
    publish(kGoodCli);
  }

  // Builds a tar.gz holding LICENSE.txt and an arduino-cli script, and serves it at kAsset. The
  // checksum file lists the archive's real sha256 unless listed_sum is given, followed by two
  // spaces and the asset name, as sha256sum writes it. A later call serves new content at the same
  // paths, which the --force step below relies on.
  void publish(const std::string& program, const std::string& listed_sum = "") {
    std::string archive = make_tar_gz({{"LICENSE.txt", "licence"}, {"arduino-cli", program}});
    server.serve(kAsset, archive);
    server.serve(kSums, (listed_sum.empty() ? sha256_of(archive) : listed_sum) +
                            "  arduino-cli_latest_Linux_64bit.tar.gz\n");
  }

  fs::path install_dir() const { return bench.home() / ".local" / "share" / "Programs" / "arduino-cli"; }

  // These are the lines of a first install. "Extracting… " ends with a space and "done" comes on a
  // line of its own, and both are compared exactly.
  std::string arduino_lines_fresh() const {
    return "  Platform  : linux x86_64\n"
           "  Download  : " + server.base_url() + kAsset + "\n"
           "  Install   : " + install_dir().string() + "\n"
           "\n"
           "  Downloading…\n"
           "  Extracting… \n"
           "done\n"
           "  Added " + install_dir().string() + " to user PATH\n";
  }

  static constexpr const char* kPioHeading = "platformio  (default build backend)\n";
  // The leading newline leaves a blank line between the PlatformIO section and the arduino-cli
  // section.
  static constexpr const char* kCliHeading = "\narduino-cli  (optional — ZAV_BUILD_BACKEND=arduino)\n";

  ZavBench bench;
  LoopbackHttpServer server;
};

}  // namespace

TEST_F(InstallDeps, WithPlatformioPresentInstallsArduinoCliThenKeepsItUnlessForced) {
  write_script(bench.bin() / "pio", kPio);
  auto r = bench.run({"install-deps"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kPioHeading) + "  ✓ PlatformIO Core, version 6.1.15\n" + kCliHeading +
                       arduino_lines_fresh());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(install_dir() / "arduino-cli"), kGoodCli);
  // The user PATH read from .profile must be exactly the install folder, with no other entry.
  EXPECT_EQ(platform::read_user_path(bench.home() / ".profile"), install_dir().string());

  r = bench.run({"install-deps"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kPioHeading) + "  ✓ PlatformIO Core, version 6.1.15\n" + kCliHeading +
                       "  arduino-cli already installed at " + (install_dir() / "arduino-cli").string() + "\n");
  // The second run found the program and did not download, so the asset was fetched only once.
  EXPECT_EQ(server.hits(kAsset), 1);

  // --force downloads again; the user PATH already holds the folder.
  publish(std::string(kGoodCli) + "# v2\n");
  r = bench.run({"install-deps", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  Downloading…\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  " + install_dir().string() + " already in user PATH\n"), std::string::npos) << r.out;
  EXPECT_EQ(server.hits(kAsset), 2);
  EXPECT_EQ(read_file(install_dir() / "arduino-cli"), std::string(kGoodCli) + "# v2\n");
}

// The python script handles only calls whose second argument is pip. It exits 9 unless the
// arguments are exactly "-m pip install --upgrade platformio". It exits 8 if it can read a line
// from standard input, so with the line fed below, success shows pip was given empty input. On
// success it writes PIO_SCRIPT to $BIN/pio. Any other call, such as -m platformio, exits 1.
TEST_F(InstallDeps, PlatformioMissingIsInstalledThroughPip) {
  // python: "-m platformio" fails until pip has run; pip puts a pio on PATH.
  write_script(bench.bin() / "python",
               "#!/bin/sh\n"
               "if [ \"$2\" = pip ]; then\n"
               "  [ \"$*\" = '-m pip install --upgrade platformio' ] || exit 9\n"
               "  read line && exit 8\n"  // standard input must be empty
               "  printf '%s' \"$PIO_SCRIPT\" > \"$BIN/pio\" && /bin/chmod 755 \"$BIN/pio\" && echo 'Successfully installed' && exit 0\n"
               "fi\n"
               "exit 1\n");
  // The script reads BIN and PIO_SCRIPT from its environment.
  bench.env["BIN"] = bench.bin().string();
  bench.env["PIO_SCRIPT"] = kPio;
  // The second argument is the text on zav's own standard input.
  auto r = bench.run({"install-deps"}, "a line on standard input\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kPioHeading) + "  installing platformio…\n  ✓ PlatformIO Core, version 6.1.15\n" +
                       kCliHeading + arduino_lines_fresh());
  EXPECT_EQ(r.err, "");
}

TEST_F(InstallDeps, PlatformioInstallFailuresWarnAndGoOn) {
  struct Case {
    const char* what;
    const char* python;  // nullptr: no python at all
    std::string line;
  } cases[] = {
      {"no python", nullptr, "  python not found — cannot install platformio\n"},
      {"pip fails", "#!/bin/sh\n[ \"$2\" = pip ] && printf 'ERROR: no matching distribution\\n' >&2 && exit 1\nexit 1\n",
       "  ERROR: no matching distribution\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // The error_code form keeps a missing python from throwing, since the first case has none to
    // remove.
    fs::remove(bench.bin() / "python", ec);
    if (c.python) write_script(bench.bin() / "python", c.python);
    auto r = bench.run({"install-deps"});
    EXPECT_EQ(r.status, 0) << r.err;
    // In the pip-failure case, pip's stderr line is echoed indented on stdout, followed by a blank
    // line. Either way the arduino-cli section still follows.
    EXPECT_TRUE(r.out.starts_with(std::string(kPioHeading) + "  installing platformio…\n" + c.line + kCliHeading))
        << r.out;
    // Only this warning reaches stderr, and the exit status stays 0.
    EXPECT_EQ(r.err, "  ⚠  PlatformIO install failed — install manually: pip install platformio\n");
  }
}

TEST_F(InstallDeps, ArduinoCliFailuresEndWithExitCodeOne) {
  write_script(bench.bin() / "pio", kPio);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string err;
    bool installed;
  } cases[] = {
      {"wrong checksum", [&] { publish(kGoodCli, std::string(64, 'f')); },
       "  ✗ arduino-cli download does not match its published checksum\n", false},
      {"release missing", [&] { server.serve(kAsset, "not found", 404); },
       "  ✗ arduino-cli download does not match its published checksum\n", false},
      {"no program in the archive",
       [&] {
         std::string archive = make_tar_gz({{"LICENSE.txt", "licence"}});
         server.serve(kAsset, archive);
         server.serve(kSums, sha256_of(archive) + "  arduino-cli_latest_Linux_64bit.tar.gz\n");
       },
       "  ✗ arduino-cli binary not found in zip\n", false},
      {"does not answer version", [&] { publish(kBrokenCli); }, "  ✗ arduino-cli verification failed.\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    auto r = bench.run({"install-deps", "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.starts_with(std::string(kPioHeading) + "  ✓ PlatformIO Core, version 6.1.15\n" + kCliHeading))
        << r.out;
    // Only the case whose program fails the version check leaves the file installed.
    EXPECT_EQ(fs::exists(install_dir() / "arduino-cli"), c.installed);
  }
}

}  // namespace zav::test
