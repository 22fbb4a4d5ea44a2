// The PlatformIO board index over 2,000 board definitions: a cold scan (read
// and parse every definition, write the cache) against its floor (reading the
// same files without parsing), and a load from the cache. Then one id lookup
// in the index against a walk of the built-in table.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "tools/boards/board_index.h"
#include "tools/boards/boards.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Board definitions written to the temporary tree. Product ids are four hex digits, so the count
// must stay below 0x10000.
constexpr int kBoards = 2000;
// Board i lands in platform folder i % kPlatforms, so 2,000 boards give 200 files in each of ten
// folders.
constexpr int kPlatforms = 10;
// Each timed step runs this many times, and median() then picks the third of the five sorted
// values.
constexpr int kRounds = 5;

// A definition shaped like PlatformIO's own (about 1 KB, one or two id pairs).
std::string definition(int i) {
  char pid[8];
  // Seven characters plus the terminator: board 1999 gives "0x07CF".
  std::snprintf(pid, sizeof pid, "0x%04X", i);
  std::ostringstream s;
  s << "{\n  \"build\": {\n    \"core\": \"arduino\",\n    \"extra_flags\": \"-DARDUINO_BENCH_" << i << "\",\n"
    << "    \"f_cpu\": \"16000000L\",\n    \"hwids\": [\n      [\"0x1209\", \"" << pid << "\"]";
  // Every third board carries a second pair. Boards 0, 3, …, 1998 add 667 pairs to the first
  // 2,000, so the definitions hold 2,667 pairs in all.
  if (i % 3 == 0) s << ",\n      [\"0x2886\", \"" << pid << "\"]";
  s << "\n    ],\n    \"mcu\": \"atmega328p\",\n    \"variant\": \"standard\"\n  },\n"
    << "  \"debug\": {\"simavr_target\": \"atmega328p\", \"avr-stub\": {\"speed\": 115200}},\n"
    << "  \"frameworks\": [\"arduino\", \"simba\"],\n  \"name\": \"Bench Board " << i << "\",\n"
    << "  \"upload\": {\"maximum_ram_size\": 2048, \"maximum_size\": 32256, \"protocol\": \"arduino\",\n"
    << "    \"require_upload_port\": true, \"speed\": 115200},\n"
    << "  \"url\": \"https://example.invalid/boards/" << i << "\",\n  \"vendor\": \"Bench\"\n}\n";
  return s.str();
}

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy. For an even count it returns the upper of the two middle values, and it
// needs at least one value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Expects every entry under the platforms folder to be a folder with a boards subfolder, as main
// builds it. The byte total only feeds the printout.
size_t read_all_definitions(const fs::path& platforms) {
  size_t bytes = 0;
  for (const auto& platform : fs::directory_iterator(platforms))
    for (const auto& file : fs::directory_iterator(platform.path() / "boards")) {
      std::ifstream in(file.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      bytes += text.str().size();
    }
  return bytes;
}

}  // namespace

int main() {
  auto temp = zav::platform::private_temp_dir();
  if (!temp) {
    std::fprintf(stderr, "%s\n", temp.error().message().c_str());
    return 1;
  }
  std::string pattern = (*temp / "zav-bench-index-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place in the string's buffer, so pattern then holds the
  // created folder's path.
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path root = pattern;
  fs::path platforms = root / "platforms";
  for (int i = 0; i < kBoards; ++i) {
    fs::path boards = platforms / ("platform" + std::to_string(i % kPlatforms)) / "boards";
    fs::create_directories(boards);
    // The temporary stream closes at the end of the statement, so every file is complete before
    // the first scan.
    std::ofstream(boards / ("bench_board_" + std::to_string(i) + ".json")) << definition(i);
  }
  zav::tools::BoardIndexSources sources{platforms, root / "state" / "board_hwids_cache.json",
                                        [] { return uint64_t{1'700'000'000}; }};
  read_all_definitions(platforms);  // warm the page cache for both sides alike

  std::vector<double> floor_ms, cold_ms, cached_ms;
  size_t bytes = 0, entries = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    bytes = read_all_definitions(platforms);
    floor_ms.push_back(millis_since(start));

    // Deleting the cache forces the next load to read and parse every definition and write the
    // cache anew.
    fs::remove(sources.cache_file);
    start = Clock::now();
    entries = zav::tools::load_board_hwids_cache(sources).size();
    cold_ms.push_back(millis_since(start));

    start = Clock::now();
    // The cache just written is present, so this load takes the cached path. A size that differs
    // from the cold scan stops the run.
    size_t cached = zav::tools::load_board_hwids_cache(sources).size();
    cached_ms.push_back(millis_since(start));
    if (cached != entries) {
      std::fprintf(stderr, "cached index differs: %zu vs %zu entries\n", cached, entries);
      return 1;
    }
  }

  // Lookups: every indexed pair, then the same number of walks of the built-in table.
  zav::tools::BoardHwidsIndex index = zav::tools::load_board_hwids_cache(sources);
  std::vector<zav::tools::UsbIdPair> pairs;
  for (const auto& [pair, hit] : index) pairs.push_back(pair);
  constexpr int kLookupRounds = 200;
  size_t found = 0;
  auto start = Clock::now();
  for (int r = 0; r < kLookupRounds; ++r)
    for (const auto& p : pairs) found += index.count(p);
  // Total time divided by every lookup made: with 2,667 keys, 200 rounds make 533,400 lookups.
  double index_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (kLookupRounds * pairs.size());
  start = Clock::now();
  for (int r = 0; r < kLookupRounds; ++r)
    for (const auto& p : pairs) found += zav::tools::find_known_board(p.vendor_id, p.product_id) != nullptr;
  double table_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (kLookupRounds * pairs.size());

  std::printf("board index over %d definitions in %d platforms (%zu bytes), median of %d rounds\n", kBoards,
              kPlatforms, bytes, kRounds);
  std::printf("  baseline: read every definition, no parsing   %8.2f ms\n", median(floor_ms));
  std::printf("  cold scan: parse, index, write the cache       %8.2f ms  (%zu pairs)\n", median(cold_ms), entries);
  std::printf("  cached load: signature, read and check cache   %8.2f ms\n", median(cached_ms));
  std::printf("  lookup in the index                            %8.1f ns\n", index_ns);
  std::printf("  baseline: walk of the 19-row built-in table    %8.1f ns\n", table_ns);
  std::printf("  (%zu hits)\n", found);

  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing, and the run still returns 0.
  fs::remove_all(root, ec);
  return 0;
}
