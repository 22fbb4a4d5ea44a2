#pragma once
// The index of PlatformIO's installed board definitions: USB id pair -> the
// board that declares it. Kept between runs in board_hwids_cache.json while
// the platforms folder looks unchanged and the file is less than a day old.
// Nothing here reports an error: a failure means a fresh scan or a smaller index.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zav::tools {

struct UsbIdPair {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  bool operator==(const UsbIdPair&) const = default;
};

struct UsbIdPairHash {
  size_t operator()(const UsbIdPair& p) const noexcept {
    return std::hash<uint32_t>{}((uint32_t{p.vendor_id} << 16) | p.product_id);
  }
};

struct Hit {
  std::string name;
  std::string board;
  std::string platform;
  bool operator==(const Hit&) const = default;
};

using BoardHwidsIndex = std::unordered_map<UsbIdPair, Hit, UsbIdPairHash>;

inline constexpr std::string_view BOARD_HWIDS_CACHE_FILE = "board_hwids_cache.json";
inline constexpr uint64_t BOARD_HWIDS_CACHE_MAX_AGE_SECS = 86400;

// Where the index comes from and when "now" is; tests point these elsewhere.
struct BoardIndexSources {
  std::filesystem::path platforms_dir;
  std::filesystem::path cache_file;
  std::function<uint64_t()> now_unix_secs;
};

// PLATFORMIO_CORE_DIR when set and not empty, else ~/.platformio, else
// .platformio under the working folder.
std::filesystem::path platformio_core_dir();
// The real sources: <core>/platforms, the state folder's cache file, the system clock.
BoardIndexSources default_board_index_sources();

// One USB id in hexadecimal: optional "0x"/"0X", optional "+", hex digits, at most 0xFFFF.
std::optional<uint16_t> parse_hex_u16(std::string_view text);

// Modification times (ns since the epoch) of the platforms folder and of its
// direct entries, summed with wrap-around.
uint64_t platforms_signature(const std::filesystem::path& platforms_dir);

// Every platform's boards/*.json; pairs of the serial-bridge vendors and pairs
// that two different boards declare are left out.
BoardHwidsIndex scan_board_definitions(const std::filesystem::path& platforms_dir);

// The cache file's text for an index.
std::string render_board_hwids_cache(const std::string& platforms_dir, uint64_t signature, uint64_t built_at_unix,
                                     const BoardHwidsIndex& index);

// The index in a cache text when the text is a usable cache for these
// platforms, this signature and this moment; nullopt otherwise.
std::optional<BoardHwidsIndex> read_board_hwids_cache(std::string_view text, const std::string& platforms_dir,
                                                      uint64_t signature, uint64_t now_unix_secs);

// Uses the cache when it is usable, else scans and rewrites it.
BoardHwidsIndex load_board_hwids_cache(const BoardIndexSources& sources);
BoardHwidsIndex load_board_hwids_cache();

// The process-wide index: loaded on first use (concurrent callers wait), then
// the same for the life of the process.
const BoardHwidsIndex& board_hwids_index();

}  // namespace zav::tools
