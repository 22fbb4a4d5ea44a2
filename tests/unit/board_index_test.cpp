/*
 * Tests for the board hardware-ID index. The index is built by scanning PlatformIO board
 * definitions under a platforms folder into a map from a USB vendor/product pair to a name, a
 * board id and a platform. It is paired with a signature of that folder and cached as JSON.
 * IndexBench copies the fixture platforms into a temporary folder and supplies a cache path and a
 * settable clock, so load_board_hwids_cache can be driven through cold scans, reuse of a
 * hand-planted cache, and rebuilds. Reading and rendering of cache text are also checked directly,
 * and the last test covers how the folders are found from environment variables.
 */
#include "tools/boards/board_index.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "support/zav_bench.h"

namespace zav::tools {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

namespace {

// Tests that only scan read this folder in place; tests that load or change the cache work on
// IndexBench's private copy instead.
fs::path fixture_platforms() { return test::fixtures_dir() / "platformio" / "platforms"; }

// The scanned index of the fixture platforms, as the tests below expect it.
BoardHwidsIndex expected_fixture_index(const std::string& uno_clone_platform) {
  // The caller passes the platform that won the duplicate uno_clone definition, because the scan
  // test accepts either folder. The pairs that the scan test proves absent are not listed here.
  return {
      {{0x1234, 0x5678}, {"Clone Uno", "uno_clone", uno_clone_platform}},
      {{0x1209, 0xbeef}, {"noname", "noname", "atmelavr"}},
      {{0x2341, 0x0043}, {"Three Strings", "three_strings", "atmelavr"}},
      {{0x5555, 0x6666}, {"Odd Elements", "odd_elements", "atmelavr"}},
      {{0x2e8a, 0xf00a}, {"Pico A", "pico_a", "raspberrypi"}},
  };
}

// A private copy of the fixture platforms plus a cache location and a clock.
struct IndexBench {
  TempDir dir;
  // Read through the clock lambda on every call, so a test can move time after construction. A
  // cold load records this value as built_at_unix.
  uint64_t now = 1'700'000'000;
  BoardIndexSources sources;

  IndexBench() {
    fs::create_directories(dir.path() / "core");
    fs::copy(fixture_platforms(), dir.path() / "core" / "platforms", fs::copy_options::recursive);
    // The clock lambda captures this, so an IndexBench must stay where it was built: a copy would
    // carry a clock that still reads the original's now.
    sources = {dir.path() / "core" / "platforms", dir.path() / "state" / "board_hwids_cache.json",
               [this] { return now; }};
  }
  // This is the exact text a cache's platforms_dir must match for reuse; the letter-case test
  // shows the comparison is case-sensitive.
  std::string dir_text() const { return sources.platforms_dir.string(); }
  uint64_t signature() const { return platforms_signature(sources.platforms_dir); }
  // A hand-made cache holding one entry that no scan would find.
  void plant_cache(uint64_t built_at, const std::string& dir_text, uint64_t signature, uint32_t version = 1) {
    // ordered_json keeps insertion order, so the planted file has the same member order as a
    // written cache. Its key uses the 0x prefix and upper-case digits, which the reader accepts as
    // the pair {0xcafe, 0x0001}.
    nlohmann::ordered_json file{{"version", version},
                                {"platforms_dir", dir_text},
                                {"signature", signature},
                                {"built_at_unix", built_at},
                                {"index", {{"0xCAFE:0x0001", {{"name", "Planted"}, {"board", "planted"},
                                                              {"platform", "nowhere"}}}}}};
    write_file(sources.cache_file, file.dump(2));
  }
  static bool is_planted(const BoardHwidsIndex& index) {
    // A rebuilt index from the fixtures has five entries and never holds this pair, so a true
    // result can only mean the planted cache was reused.
    return index.size() == 1 && index.count({0xcafe, 0x0001}) == 1;
  }
};

}  // namespace

// The accepted forms are: an optional 0x or 0X prefix, at most one '+' either before or after the
// prefix, and any number of leading zeros ("000010c4" is 0x10c4 = 4292). The value must fit in 16
// bits: "10000" is 65536 and is refused. Whitespace, '-', a doubled sign or prefix, and an empty
// digit string are all refused.
TEST(ParseHexU16, AcceptsTheWrittenFormsOfAUsbId) {
  struct Case {
    std::string text;
    std::optional<uint16_t> value;
  } cases[] = {
      {"0x2341", 9025}, {"0X2341", 9025}, {"2341", 9025},  {"+2341", 9025},     {"0x0043", 67},
      {"000010c4", 4292}, {"0x+ff", 255}, {"FFFF", 65535}, {"0x", std::nullopt}, {"", std::nullopt},
      {"10000", std::nullopt}, {"-1", std::nullopt}, {"23g1", std::nullopt}, {" 2341", std::nullopt},
      {"2341 ", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"0x-1", std::nullopt},
      {"++1", std::nullopt}, {"0x0x1", std::nullopt},
  };
  // The text is quoted in the failure message so that leading or trailing spaces are visible.
  for (const auto& c : cases) EXPECT_EQ(parse_hex_u16(c.text), c.value) << "'" << c.text << "'";
}

TEST(BoardIndexScan, IndexesOnlyUnambiguousNonBridgePairs) {
  BoardHwidsIndex index = scan_board_definitions(fixture_platforms());
  // uno_clone.json exists in two platforms; the first one listed keeps its entry.
  ASSERT_EQ(index.count({0x1234, 0x5678}), 1u);
  std::string platform = index.at({0x1234, 0x5678}).platform;
  // Either platform may win, because the test does not fix the order in which platform folders are
  // listed.
  ASSERT_TRUE(platform == "atmelavr" || platform == "rp2040") << platform;
  if (platform == "rp2040") {
    auto expected = expected_fixture_index(platform);
    // The rp2040 copy of uno_clone.json carries a different display name, so the expected entry is
    // patched to match.
    expected[{0x1234, 0x5678}].name = "Clone Uno (second platform)";
    EXPECT_EQ(index, expected);
  } else {
    EXPECT_EQ(index, expected_fixture_index(platform));
  }
  // Unlike uno_clone, which is the same board id in two platforms and keeps one entry, a pair
  // claimed by two different boards is dropped entirely.
  EXPECT_EQ(index.count({0x2e8a, 0x000a}), 0u) << "declared by two different boards";
  EXPECT_EQ(index.count({0x0403, 0x6015}), 0u) << "bridge vendor";
  // Only files with a lower-case .json extension are read as board definitions.
  EXPECT_EQ(index.count({0x1111, 0x2222}), 0u) << "upper-case .JSON";
}

TEST(BoardIndexScan, MissingPlatformsFolderGivesAnEmptyIndex) {
  TempDir dir;
  EXPECT_TRUE(scan_board_definitions(dir.path() / "nothing").empty());
  // A signature of 0 is also what a cache records when there is no PlatformIO at all.
  EXPECT_EQ(platforms_signature(dir.path() / "nothing"), 0u);
}

// The signature reacts to platform folders being added, but not to edits inside a boards folder.
// Such edits therefore reach the index only when the cache is rebuilt for another reason, such as
// its age.
TEST(BoardIndexScan, SignatureFollowsPlatformsComingAndGoing) {
  IndexBench bench;
  uint64_t before = bench.signature();
  EXPECT_NE(before, 0u);
  fs::create_directories(bench.sources.platforms_dir / "teensy" / "boards");
  uint64_t after_install = bench.signature();
  EXPECT_NE(after_install, before);
  // A deeper change (an edited board definition) leaves it alone.
  write_file(bench.sources.platforms_dir / "teensy" / "boards" / "t41.json", "{}");
  EXPECT_EQ(bench.signature(), after_install);
}

// No cache file exists yet, so the load must scan and then write one.
TEST(BoardIndexCache, ColdLoadScansAndWritesTheCache) {
  IndexBench bench;
  BoardHwidsIndex index = load_board_hwids_cache(bench.sources);
  EXPECT_EQ(index.size(), 5u);

  auto file = nlohmann::ordered_json::parse(read_file(bench.sources.cache_file));
  std::vector<std::string> keys;
  for (const auto& [key, value] : file.items()) keys.push_back(key);
  // The member order of a written cache is fixed.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "platforms_dir", "signature", "built_at_unix", "index"}));
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["platforms_dir"], bench.dir_text());
  EXPECT_EQ(file["signature"].get<uint64_t>(), bench.signature());
  EXPECT_EQ(file["built_at_unix"].get<uint64_t>(), bench.now);
  // Keys are written as lower-case, four-digit hex without a 0x prefix, joined by a colon.
  EXPECT_EQ(file["index"]["1209:beef"], (nlohmann::ordered_json{{"name", "noname"}, {"board", "noname"},
                                                                  {"platform", "atmelavr"}}));
  EXPECT_EQ(file["index"].size(), 5u);
  // No file named as the cache path plus .tmp is left behind once the write finishes.
  EXPECT_FALSE(fs::exists(bench.sources.cache_file.string() + ".tmp"));
}

// Pairs are zero-padded to four digits ("000a"), record members follow name, board, platform
// order, and the text ends without a trailing newline.
TEST(BoardIndexCache, RendersTwoSpaceIndentedRecordsInDeclaredOrder) {
  BoardHwidsIndex index{{{0x2e8a, 0x000a}, {"Raspberry Pi Pico", "pico", "raspberrypi"}}};
  EXPECT_EQ(render_board_hwids_cache("/p", 7, 9, index),
            "{\n"
            "  \"version\": 1,\n"
            "  \"platforms_dir\": \"/p\",\n"
            "  \"signature\": 7,\n"
            "  \"built_at_unix\": 9,\n"
            "  \"index\": {\n"
            "    \"2e8a:000a\": {\n"
            "      \"name\": \"Raspberry Pi Pico\",\n"
            "      \"board\": \"pico\",\n"
            "      \"platform\": \"raspberrypi\"\n"
            "    }\n"
            "  }\n"
            "}");
  // An empty index renders inline as {}.
  EXPECT_EQ(render_board_hwids_cache("/p", 0, 0, {}),
            "{\n  \"version\": 1,\n  \"platforms_dir\": \"/p\",\n  \"signature\": 0,\n  \"built_at_unix\": 0,\n"
            "  \"index\": {}\n}");
}

// Age is now minus built_at_unix. Below 86400 seconds (one day) the cache is reused, and from
// 86400 on it is rebuilt. A negative age, meaning a built time in the future, is still reused.
TEST(BoardIndexCache, AgeDecidesBetweenReuseAndRebuild) {
  struct Case {
    int64_t age;
    bool reused;
  } cases[] = {{0, true}, {86399, true}, {86400, false}, {86401, false}, {-5000, true}};
  for (const auto& c : cases) {
    IndexBench bench;
    // The subtraction is done in int64_t so that an age of -5000 gives a built time of now + 5000
    // instead of wrapping.
    bench.plant_cache(static_cast<uint64_t>(static_cast<int64_t>(bench.now) - c.age), bench.dir_text(),
                      bench.signature());
    std::string planted = read_file(bench.sources.cache_file);
    BoardHwidsIndex index = load_board_hwids_cache(bench.sources);
    EXPECT_EQ(IndexBench::is_planted(index), c.reused) << "age " << c.age;
    // A reused cache is not written again; a rebuilt one is.
    EXPECT_EQ(read_file(bench.sources.cache_file) == planted, c.reused) << "age " << c.age;
    if (!c.reused) {
      EXPECT_EQ(index.size(), 5u);
    }
  }
}

TEST(BoardIndexCache, CacheForOtherPlatformsOrVersionIsRebuilt) {
  struct Case {
    const char* what;
    bool other_dir_case, other_signature;
    uint32_t version;
  } cases[] = {
      {"same everything", false, false, 1},
      {"platforms dir in other letter case", true, false, 1},
      {"other signature", false, true, 1},
      {"version 2", false, false, 2},
  };
  for (const auto& c : cases) {
    IndexBench bench;
    std::string dir = bench.dir_text();
    // The platforms dir ends in the nine letters "platforms", so replacing the last nine
    // characters changes only their case.
    if (c.other_dir_case) dir.replace(dir.size() - 9, 9, "PLATFORMS");
    bench.plant_cache(bench.now, dir, bench.signature() + (c.other_signature ? 1 : 0), c.version);
    bool reused = IndexBench::is_planted(load_board_hwids_cache(bench.sources));
    EXPECT_EQ(reused, std::string(c.what) == "same everything") << c.what;
  }
}

// With now = 1000 and built_at 900, every record here is 100 seconds old and therefore fresh, so
// only its shape decides the result.
TEST(BoardIndexCache, ReadsOnlyWellFormedCacheRecords) {
  const std::string dir = "/core/platforms";
  const uint64_t sig = 42, now = 1000;
  // Builds the object form of a record, keeping the dir and signature fixed to the values passed
  // to the reader.
  auto record = [&](const std::string& built_at, const std::string& index) {
    return "{\"version\": 1, \"platforms_dir\": \"/core/platforms\", \"signature\": 42, \"built_at_unix\": " +
           built_at + ", \"index\": " + index + "}";
  };
  const std::string hit = R"({"name": "N", "board": "b", "platform": "p"})";
  struct Case {
    const char* what;
    std::string text;
    std::optional<size_t> entries;  // nullopt: unusable
  } cases[] = {
      {"object form", record("900", "{\"2341:0043\": " + hit + "}"), 1},
      {"positional record and hit", R"([1, "/core/platforms", 42, 900, {"2341:0043": ["N", "b", "p"]}])", 1},
      {"unknown members ignored", R"({"extra": true, "version": 1, "platforms_dir": "/core/platforms", )"
                                  R"("signature": 42, "built_at_unix": 900, "index": {}})", 0},
      {"0x keys and a key without colon", record("900", "{\"0x2341:0x0043\": " + hit + ", \"nocolon\": " + hit +
                                                            ", \"zz:0001\": " + hit + "}"), 1},
      {"negative time", record("-1", "{}"), std::nullopt},
      {"fractional time", record("900.5", "{}"), std::nullopt},
      {"hit without platform", record("900", R"({"2341:0043": {"name": "N", "board": "b"}})"), std::nullopt},
      {"hit with a number", record("900", R"({"2341:0043": {"name": 1, "board": "b", "platform": "p"}})"),
       std::nullopt},
      {"missing index", R"({"version": 1, "platforms_dir": "/core/platforms", "signature": 42, "built_at_unix": 900})",
       std::nullopt},
      {"positional record too short", R"([1, "/core/platforms", 42, 900])", std::nullopt},
      {"not json", "{", std::nullopt},
      {"version beyond 32 bits", R"({"version": 4294967297, "platforms_dir": "/core/platforms", "signature": 42, )"
                                 R"("built_at_unix": 900, "index": {}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto index = read_board_hwids_cache(c.text, dir, sig, now);
    ASSERT_EQ(index.has_value(), c.entries.has_value()) << c.what;
    if (index) {
      EXPECT_EQ(index->size(), *c.entries) << c.what;
      if (*c.entries == 1) {
        EXPECT_EQ(index->at({0x2341, 0x0043}), (Hit{"N", "b", "p"})) << c.what;
      }
    }
  }
}

// Even with no PlatformIO core, the load writes a cache, recording signature 0 and an empty index
// object.
TEST(BoardIndexCache, NoPlatformIoGivesAnEmptyIndexRecordedWithSignatureZero) {
  TempDir dir;
  uint64_t now = 5;
  BoardIndexSources sources{dir.path() / "none" / "platforms", dir.path() / "state" / "board_hwids_cache.json",
                            [&] { return now; }};
  EXPECT_TRUE(load_board_hwids_cache(sources).empty());
  auto file = nlohmann::ordered_json::parse(read_file(sources.cache_file));
  EXPECT_EQ(file["signature"], 0);
  EXPECT_TRUE(file["index"].is_object() && file["index"].empty());
}

TEST(BoardIndexCache, AnUnwritableCacheStillGivesTheIndex) {
  IndexBench bench;
  // A regular file sits where the cache's parent folder would go, so writing the cache fails. The
  // load still returns the five scanned entries, showing that a failed write does not fail the
  // load.
  write_file(bench.dir.path() / "blocker", "a file where the state folder should be");
  bench.sources.cache_file = bench.dir.path() / "blocker" / "board_hwids_cache.json";
  EXPECT_EQ(load_board_hwids_cache(bench.sources).size(), 5u);
}

TEST(BoardIndexLocations, CoreFolderComesFromTheEnvironmentUnlessEmpty) {
  TempDir home;
  platform::set_env_var("HOME", home.path().string());
  // The variable's value is used verbatim, with its surrounding spaces kept. An empty value counts
  // the same as an unset one and falls back to HOME/.platformio.
  platform::set_env_var("PLATFORMIO_CORE_DIR", " /opt/pio ");
  EXPECT_EQ(platformio_core_dir(), fs::path(" /opt/pio "));
  platform::set_env_var("PLATFORMIO_CORE_DIR", "");
  EXPECT_EQ(platformio_core_dir(), home.path() / ".platformio");
  platform::unset_env_var("PLATFORMIO_CORE_DIR");
  EXPECT_EQ(platformio_core_dir(), home.path() / ".platformio");

  // ZAV_CONFIG_DIR chooses the folder holding board_hwids_cache.json.
  platform::set_env_var("ZAV_CONFIG_DIR", (home.path() / "state").string());
  BoardIndexSources sources = default_board_index_sources();
  EXPECT_EQ(sources.platforms_dir, home.path() / ".platformio" / "platforms");
  EXPECT_EQ(sources.cache_file, home.path() / "state" / "board_hwids_cache.json");
}

}  // namespace zav::tools
