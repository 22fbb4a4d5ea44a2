/*
 * Tests the C SDK helpers: UTC timestamp text, reading the version from library.properties,
 * finding a local zav-sdk-c checkout, installing an SDK tree as an Arduino library, downloading
 * that tree as a tar.gz from ZAV_SDK_C_URL, and warning when a checkout is newer than the last
 * sync. SDK trees are built either on disk or as archives served by a loopback HTTP server.
 * listing() gives a sorted, relative view of a folder, so whole layouts and the absence of
 * leftovers can be compared in one assertion. Downloads depend on TMPDIR, the working folder and
 * ZAV_SDK_C_SRC, so CSdkDownload sets all three for each test.
 */
#include "tools/build/c_sdk.h"

#include <gtest/gtest.h>

#include <regex>

#include "mcp_server/adapters/build_words.h"
#include "support/archive_fixtures.h"
#include "support/loopback_http.h"
#include "support/scoped_cwd.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav::tools {
namespace fs = std::filesystem;
using std::chrono::system_clock;
using test::FixtureEntry;

namespace {

// The files of an SDK source tree, relative to its top folder.
std::vector<std::pair<std::string, std::string>> sdk_files(const std::string& version_line = "version=1.2.3") {
  // version_line replaces the second line of library.properties. The tools and README entries are
  // not part of the installed layout, so they show what an install leaves out.
  return {
      {"include/zav.h", "// zav.h\n"},
      {"include/zav_port.h", "// zav_port.h\n"},
      {"src/port/zav_port_esp32_arduino.c", "// esp32 port\n"},
      {"src/zav_core.c", "// core\n"},
      {"src/zav_core.h", "// core header\n"},
      {"library.properties", "name=zav\n" + version_line + "\nauthor=us\n"},
      {"tools/sync_arduino_lib.py", "# sync\n"},
      {"README.md", "# readme\n"},
  };
}

void write_sdk_tree(const fs::path& root, const std::string& version_line = "version=1.2.3") {
  for (const auto& [name, content] : sdk_files(version_line)) test::write_file(root / name, content);
}

// Puts every file under a single top folder, as a hosted source archive would.
std::string sdk_tar_gz(const std::string& top) {
  std::vector<FixtureEntry> entries{{top + "/", "", FixtureEntry::Kind::folder}};
  for (const auto& [name, content] : sdk_files()) entries.push_back({top + "/" + name, content});
  return test::make_tar_gz(entries);
}

// Every entry below `dir`, relative, folders marked with '/'.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  // A folder that does not exist lists as empty, so tests can check for leftovers without checking
  // existence first.
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

// The install copies zav.h to the top and to src, moves the include headers into src, installs the
// esp32 port as .cpp, and adds the .zav_sync_meta record.
const std::vector<std::string> kInstalledLayout = {
    ".zav_sync_meta", "library.properties", "src/", "src/zav.h", "src/zav_core.c", "src/zav_core.h",
    "src/zav_port.h", "src/zav_port_esp32_arduino.cpp", "zav.h",
};

system_clock::time_point at(int64_t unix_seconds) { return system_clock::time_point(std::chrono::seconds(unix_seconds)); }

}  // namespace

TEST(CSdk, UtcText) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1709802302, "2024-03-07T09:05:02Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},
      {4102444799, "2099-12-31T23:59:59Z"},
  };
  // Negative times show as the epoch, 2000-02-29 is handled, and the latest case still fits in
  // 4-digit years.
  for (const auto& c : cases) EXPECT_EQ(utc_text(at(c.seconds)), c.text) << c.seconds;
  // Fractions of a second are dropped, not rounded: 999 ms still gives :02.
  EXPECT_EQ(utc_text(at(1709802302) + std::chrono::milliseconds(999)), "2024-03-07T09:05:02Z");
  EXPECT_TRUE(std::regex_match(utc_now_text(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(CSdk, LibraryPropertiesVersion) {
  test::TempDir dir;
  struct Case {
    std::string text;
    std::string version;
  } cases[] = {
      {"name=zav\nversion=1.2.3\n", "1.2.3"},
      {"version=  2.0.1 \t\r\nversion=9\n", "2.0.1"},
      {"name=zav\r\nversion=0.9-rc1\r\n", "0.9-rc1"},
      {"name=zav\n version=1\nVersion=2\n", "unknown"},
      {"version=", ""},
      {"name=zav\nversion=\xFF\n", "unknown"},  // not text
      {"", "unknown"},
  };
  for (const auto& c : cases) {
    test::write_file(dir.path() / "library.properties", c.text);
    EXPECT_EQ(library_properties_version(dir.path() / "library.properties"), c.version) << c.text;
  }
  EXPECT_EQ(library_properties_version(dir.path() / "missing"), "unknown");
}

TEST(CSdk, LocalCheckoutDiscovery) {
  test::TempDir dir;
  const fs::path root = dir.path();
  test::write_file(root / "explicit" / "library.properties", "");
  fs::create_directories(root / "nolib");
  // A checkout two levels up from the working folder.
  test::write_file(root / "ws" / "zav-sdk-c" / "library.properties", "");
  fs::create_directories(root / "ws" / "zav-sdk-c" / "src");
  fs::create_directories(root / "ws" / "proj" / "sketch");
  // A zav-sdk-c without src is passed over for the one further up.
  test::write_file(root / "ws" / "proj" / "zav-sdk-c" / "library.properties", "");

  // Each case gives the ZAV_SDK_C_SRC value, the folder the search starts from, and the expected
  // checkout.
  struct Case {
    std::optional<std::string> env;
    std::optional<fs::path> start;
    std::optional<fs::path> found;
  } cases[] = {
      {(root / "explicit").string(), root / "ws" / "proj" / "sketch", root / "explicit"},
      {(root / "nolib").string(), root / "ws" / "proj" / "sketch", root / "ws" / "zav-sdk-c"},
      {std::nullopt, root / "ws", root / "ws" / "zav-sdk-c"},
      {std::nullopt, root / "nolib", std::nullopt},
      {std::string(""), std::nullopt, std::nullopt},
      {(root / "nolib").string(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_c_sdk_checkout(c.env, c.start), c.found) << c.env.value_or("-") << " "
                                                             << c.start.value_or("-").string();
  }

  // With no arguments, the environment and the working folder are used, so nolib is passed over
  // and the search climbs from sketch.
  test::ScopedEnv env;
  env.set("ZAV_SDK_C_SRC", (root / "nolib").string());
  test::ScopedCwd cwd(root / "ws" / "proj" / "sketch");
  EXPECT_EQ(local_c_sdk_checkout(), root / "ws" / "zav-sdk-c");
}

TEST(CSdk, InstallLaysOutTheLibraryAndItsMetadata) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("ZAV_SDK_C_URL", "http://sdk.test/main.tar.gz");
  fs::path source = dir.path() / "sdk";
  // The spaces around the version are trimmed when it is written to .zav_sync_meta.
  write_sdk_tree(source, "version= 1.2.3 ");
  // Only files directly in src with extension exactly c or h are taken.
  test::write_file(source / "src" / "a.c", "a");
  test::write_file(source / "src" / "b.h", "b");
  test::write_file(source / "src" / "c.cpp", "c");
  test::write_file(source / "src" / "D.C", "D");
  test::write_file(source / "src" / ".c", "hidden");
  test::write_file(source / "src" / "sub" / "e.c", "e");

  fs::path target = dir.path() / "Arduino" / "libraries" / "zav";
  Status s = install_c_sdk_library(source, target, at(1709802302));
  // install_c_sdk_library returns Status; the message is printed if it failed.
  ASSERT_TRUE(s.ok()) << s.error().message();

  std::vector<std::string> expected = kInstalledLayout;
  // Of the extra files, only a.c and b.h are kept; c.cpp, D.C, the bare .c and sub/e.c are
  // skipped.
  expected.insert(expected.end(), {"src/a.c", "src/b.h"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(target), expected);
  EXPECT_EQ(test::read_file(target / "zav.h"), "// zav.h\n");
  EXPECT_EQ(test::read_file(target / "src" / "zav.h"), "// zav.h\n");
  EXPECT_EQ(test::read_file(target / "src" / "zav_port.h"), "// zav_port.h\n");
  EXPECT_EQ(test::read_file(target / "src" / "zav_port_esp32_arduino.cpp"), "// esp32 port\n");
  EXPECT_EQ(test::read_file(target / "library.properties"), test::read_file(source / "library.properties"));
  // The record holds the URL from the environment, the trimmed version, the given time as UTC and
  // the ports line, in that order.
  EXPECT_EQ(test::read_file(target / ".zav_sync_meta"),
            "synced_from=http://sdk.test/main.tar.gz\nversion=1.2.3\nsynced_at=2024-03-07T09:05:02Z\n"
            "ports=esp32_arduino_only\n");
  // Nothing left beside the library.
  EXPECT_EQ(listing(target.parent_path()).size(), expected.size() + 1);
}

TEST(CSdk, ReinstallReplacesSrcAndKeepsTheRest) {
  test::TempDir dir;
  fs::path source = dir.path() / "sdk";
  write_sdk_tree(source, "name=zav");  // no version line
  fs::path target = dir.path() / "zav";
  ASSERT_TRUE(install_c_sdk_library(source, target).ok());

  test::write_file(target / "examples" / "blink.ino", "mine");
  // A second install must replace zav.h but leave examples/ alone.
  test::write_file(target / "zav.h", "edited by hand");
  fs::remove(source / "src" / "zav_core.h");
  test::write_file(source / "include" / "zav.h", "// zav.h v2\n");
  ASSERT_TRUE(install_c_sdk_library(source, target).ok());

  // src is rebuilt, so a file removed from the source is also gone from the target.
  EXPECT_FALSE(fs::exists(target / "src" / "zav_core.h"));
  EXPECT_TRUE(fs::exists(target / "src" / "zav_core.c"));
  EXPECT_EQ(test::read_file(target / "zav.h"), "// zav.h v2\n");
  EXPECT_EQ(test::read_file(target / "examples" / "blink.ino"), "mine");
  // A properties file without a version line records "unknown".
  EXPECT_NE(test::read_file(target / ".zav_sync_meta").find("\nversion=unknown\n"), std::string::npos);
}

TEST(CSdk, MissingFilesAndFailedCopiesLeaveTheTargetAsItWas) {
  test::TempDir dir;
  fs::path good = dir.path() / "good";
  write_sdk_tree(good);
  fs::path target = dir.path() / "lib" / "zav";
  ASSERT_TRUE(install_c_sdk_library(good, target, at(1)).ok());
  const auto before = listing(target);
  const std::string meta_before = test::read_file(target / ".zav_sync_meta");

  fs::path lacking = dir.path() / "lacking";
  write_sdk_tree(lacking);
  fs::remove(lacking / "include" / "zav_port.h");
  fs::remove(lacking / "library.properties");
  Status s = install_c_sdk_library(lacking, target);
  ASSERT_FALSE(s.ok());
  // Every missing required file is named, separated by ", ", in this order.
  EXPECT_EQ(s.error().message(), "downloaded SDK is missing expected files: " +
                                     (lacking / "include" / "zav_port.h").string() + ", " +
                                     (lacking / "library.properties").string());

  // The required entry exists but cannot be copied: the failure comes mid-way.
  fs::path broken = dir.path() / "broken";
  write_sdk_tree(broken);
  fs::remove(broken / "src" / "port" / "zav_port_esp32_arduino.c");
  // A folder now sits where the port file should be, so the check for existence passes and copying
  // fails.
  fs::create_directories(broken / "src" / "port" / "zav_port_esp32_arduino.c");
  s = install_c_sdk_library(broken, target);
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().message().empty());

  // After both failures the target is unchanged, down to the metadata record.
  EXPECT_EQ(listing(target), before);
  EXPECT_EQ(test::read_file(target / ".zav_sync_meta"), meta_before);
  EXPECT_EQ(listing(target.parent_path()).size(), before.size() + 1);  // no staging folder left
}

TEST(CSdk, ALinkedLibraryFolderIsUpdatedWhereItLeads) {
  test::TempDir dir;
  fs::path source = dir.path() / "sdk";
  write_sdk_tree(source);
  fs::create_directories(dir.path() / "real");
  fs::create_directories(dir.path() / "libraries");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "libraries" / "zav");
  ASSERT_TRUE(install_c_sdk_library(source, dir.path() / "libraries" / "zav").ok());
  // The link stays a link, and the library is written into the folder it points to.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "libraries" / "zav"));
  EXPECT_EQ(listing(dir.path() / "real"), kInstalledLayout);
}

class CSdkDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // No checkout anywhere: the working folder is a fresh one without zav-sdk-c above it.
    env.unset("ZAV_SDK_C_SRC");
    fs::create_directories(dir.path() / "work");
    fs::create_directories(dir.path() / "tmp");
    cwd.emplace(dir.path() / "work");
    env.set("TMPDIR", (dir.path() / "tmp").string());
    target = dir.path() / "libs" / "zav";
    // The target starts with one known file, so each test can show a failure left it untouched.
    test::write_file(target / "zav.h", "previous");
  }

  // Points ZAV_SDK_C_URL at a path on the loopback server and returns the full URL, for comparison
  // with the record.
  std::string use(const std::string& path) {
    std::string url = server.url(path);
    env.set("ZAV_SDK_C_URL", url);
    return url;
  }

  test::TempDir dir;
  test::ScopedEnv env;
  std::optional<test::ScopedCwd> cwd;
  test::LoopbackHttpServer server;
  fs::path target;
};

TEST_F(CSdkDownload, InstallsTheDownloadedArchive) {
  server.serve("/sdk.tar.gz", sdk_tar_gz("zav-sdk-c-main"));
  std::string url = use("/sdk.tar.gz");
  // On success the call returns the target path.
  auto got = download_c_sdk(target);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, target);
  EXPECT_EQ(listing(target), kInstalledLayout);
  EXPECT_TRUE(std::regex_match(test::read_file(target / ".zav_sync_meta"),
                               std::regex("synced_from=" + url +
                                          "\nversion=1\\.2\\.3\nsynced_at=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n"
                                          "ports=esp32_arduino_only\n")));
  // The unpacked archive is gone after a successful install.
  EXPECT_TRUE(listing(dir.path() / "tmp" / ("zav-" + std::to_string(::getuid()))).empty());
}

TEST_F(CSdkDownload, FailuresGiveTheirTextAndLeaveTheTargetAlone) {
  const std::string sdk = sdk_tar_gz("zav-sdk-c-main");
  // Each route covers one failure: HTTP 404 and 503, a body cut short, an uncompressed tar, an
  // archive without a single top folder, a ".." path, a link leading out of the folder, and an
  // archive that lacks the required files.
  server.serve("/missing.tar.gz", "nope", 404);
  server.serve("/error.tar.gz", "nope", 503);
  server.serve_truncated("/cut.tar.gz", sdk.substr(0, sdk.size() / 2), sdk.size());
  server.serve("/plain.tar", test::make_tar({{"top/", "", FixtureEntry::Kind::folder}, {"top/x", "x"}}));
  server.serve("/flat.tar.gz", test::make_tar_gz({{"README.md", "x"}, {"library.properties", "version=1"}}));
  server.serve("/escape.tar.gz", test::make_tar_gz({{"top/", "", FixtureEntry::Kind::folder}, {"../../escaped", "x"}}));
  server.serve("/link.tar.gz",
               test::make_tar_gz({{"top/", "", FixtureEntry::Kind::folder}, {"top/out", "", FixtureEntry::Kind::symlink, "../../.."}}));
  server.serve("/partial.tar.gz", test::make_tar_gz({{"top/", "", FixtureEntry::Kind::folder}, {"top/library.properties", "v"}}));

  // The archive is unpacked into tmp/zav-<uid>/zav_sdk_<pid>; the partial case's message names
  // paths inside it.
  const fs::path unpacked = dir.path() / "tmp" / ("zav-" + std::to_string(::getuid())) / ("zav_sdk_" + std::to_string(::getpid()));
  struct Case {
    std::string path;
    std::string message_start;
  } cases[] = {
      {"/missing.tar.gz", "could not download zav SDK: "},
      {"/error.tar.gz", "could not download zav SDK: "},
      {"/cut.tar.gz", "could not read zav SDK: "},
      {"/plain.tar", "could not extract zav SDK: "},
      {"/flat.tar.gz", "unexpected SDK archive layout"},
      {"/escape.tar.gz", "could not extract zav SDK: Path contains '..'"},
      {"/link.tar.gz", "could not extract zav SDK: Link points outside"},
      {"/partial.tar.gz", "downloaded SDK is missing expected files: " + (unpacked / "top" / "include" / "zav.h").string() +
                              ", "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    use(c.path);
    auto got = download_c_sdk(target);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().message().starts_with(c.message_start)) << got.error().message();
    // Whichever way the download fails, the seeded target keeps only its original file.
    EXPECT_EQ(listing(target), std::vector<std::string>{"zav.h"});
    EXPECT_EQ(test::read_file(target / "zav.h"), "previous");
    // Nothing was written beside the working, temporary and library folders.
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dir.path())) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"libs", "tmp", "work"}));
    EXPECT_TRUE(listing(dir.path() / "work").empty());
    EXPECT_EQ(listing(dir.path() / "libs"), (std::vector<std::string>{"zav/", "zav/zav.h"}));
  }
}

TEST_F(CSdkDownload, AFailedInstallLeavesNoUnpackedFolderBehind) {
  const std::string sdk = sdk_tar_gz("zav-sdk-c-main");
  // This is the per-user working folder under TMPDIR where archives are unpacked.
  const fs::path work = dir.path() / "tmp" / ("zav-" + std::to_string(::getuid()));
  server.serve("/plain.tar", test::make_tar({{"top/", "", FixtureEntry::Kind::folder}, {"top/x", "x"}}));
  server.serve("/flat.tar.gz", test::make_tar_gz({{"README.md", "x"}, {"library.properties", "version=1"}}));
  server.serve("/escape.tar.gz", test::make_tar_gz({{"top/", "", FixtureEntry::Kind::folder}, {"../../escaped", "x"}}));
  server.serve("/partial.tar.gz", test::make_tar_gz({{"top/", "", FixtureEntry::Kind::folder}, {"top/library.properties", "v"}}));
  server.serve("/sdk.tar.gz", sdk);
  for (const char* path : {"/plain.tar", "/flat.tar.gz", "/escape.tar.gz", "/partial.tar.gz"}) {
    SCOPED_TRACE(path);
    use(path);
    ASSERT_FALSE(download_c_sdk(target).ok());
    // The unpacked folder is removed on failures at every stage: extract, layout and required
    // files.
    EXPECT_EQ(listing(work), std::vector<std::string>{});
  }
  // A later good download in the same process still installs.
  use("/sdk.tar.gz");
  auto got = download_c_sdk(target);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(listing(target), kInstalledLayout);
  EXPECT_EQ(listing(work), std::vector<std::string>{});
}

TEST_F(CSdkDownload, ALocalCheckoutIsInstalledWithoutDownloading) {
  write_sdk_tree(dir.path() / "checkout");
  env.set("ZAV_SDK_C_SRC", (dir.path() / "checkout").string());
  std::string url = use("/sdk.tar.gz");
  // A checkout named in ZAV_SDK_C_SRC is installed in place of the download.
  auto got = download_c_sdk(target);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(server.hits("/sdk.tar.gz"), 0);
  EXPECT_EQ(listing(target), kInstalledLayout);
  // The address is recorded even though the files came from the checkout.
  EXPECT_TRUE(test::read_file(target / ".zav_sync_meta").starts_with("synced_from=" + url + "\n"));
}

TEST(CSdk, StalenessWarning) {
  test::TempDir dir;
  const fs::path checkout = dir.path() / "zav-sdk-c";
  write_sdk_tree(checkout);
  test::write_file(checkout / "examples" / "demo" / "demo.cpp", "x");
  const fs::path meta = dir.path() / "lib" / ".zav_sync_meta";
  test::write_file(meta, "synced");
  // .zav_sync_meta is given this time, and every case compares the checkout's files against it.
  const auto reference = fs::file_time_type::clock::now();
  const auto older = reference - std::chrono::hours(1);
  fs::last_write_time(meta, reference);
  const std::string warning = "local zav-sdk-c at " + checkout.string() +
                              " has edits newer than the synced Arduino library — run `python " +
                              (checkout / "tools" / "sync_arduino_lib.py").string() + "` before flashing";

  struct Case {
    std::string newer_file;  // set to the time below; every other file is older
    std::chrono::nanoseconds offset;
    bool warns;
  } cases[] = {
      {"", {}, false},
      {"src/zav_core.c", std::chrono::seconds(1), true},
      {"include/zav.h", std::chrono::nanoseconds(1000), true},
      {"examples/demo/demo.cpp", std::chrono::seconds(5), true},
      {"README.md", std::chrono::seconds(5), false},
      {"tools/sync_arduino_lib.py", std::chrono::seconds(5), false},
      {"src/zav_core.c", std::chrono::seconds(0), false},  // the reference time itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newer_file);
    // Every file is reset to an hour before the record, so each case starts with no newer file.
    for (const auto& e : fs::recursive_directory_iterator(checkout))
      if (e.is_regular_file()) fs::last_write_time(e.path(), older);
    if (!c.newer_file.empty()) fs::last_write_time(checkout / c.newer_file, reference + c.offset);
    auto got = stale_c_sdk_checkout(checkout, meta);
    EXPECT_EQ(got.has_value(), c.warns);
    if (got) {
      EXPECT_EQ(mcp::stale_c_sdk_text(*got), warning);
    }
  }
  fs::last_write_time(checkout / "src" / "zav_core.c", reference + std::chrono::seconds(1));
  // With no sync record, there is no warning even though a source file is newer.
  EXPECT_FALSE(stale_c_sdk_checkout(checkout, dir.path() / "lib" / "missing").has_value());
  // A folder link back up the tree does not make the walk endless.
  fs::create_directory_symlink(checkout, checkout / "src" / "loop");
  // With the loop link in place, the walk ends and still finds the newer zav_core.c.
  EXPECT_TRUE(stale_c_sdk_checkout(checkout, meta).has_value());
}

}  // namespace zav::tools
