/*
 * Maps USB vendor and product id pairs to the board whose PlatformIO board definition lists them
 * in build.hwids. Bridge vendors are left out, and so is any pair claimed by more than one board.
 * The index is cached as JSON and tied to the platforms folder, a signature made from modification
 * times, and a maximum age. board_hwids_index loads it once per process, rebuilding the cache by a
 * scan when it does not fit.
 */
#include "tools/boards/board_index.h"


#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "tools/build/sketch_files.h"

namespace zav::tools {
namespace fs = std::filesystem;
// Ordered, so that a cache key given twice resolves in file order.
using json = nlohmann::ordered_json;
namespace {

// A cache written with any other version is rejected and rebuilt.
constexpr uint32_t kCacheVersion = 1;

// USB-to-serial bridges: their ids say nothing about the board behind them.
bool is_bridge_vendor(uint16_t vendor_id) {
  return vendor_id == 0x0403 || vendor_id == 0x10C4 || vendor_id == 0x1A86;
}

std::string pair_key(const UsbIdPair& pair) {
  // Nine characters and a NUL. For example, vendor 0x1234 and product 0x00ab give "1234:00ab".
  char key[10];
  std::snprintf(key, sizeof key, "%04x:%04x", pair.vendor_id, pair.product_id);
  return key;
}

uint64_t mtime_nanos(const fs::path& path) { return platform::modified_time_nanos(path); }

// The file's UTF-8 text; nothing when it cannot be read or is not text.
std::optional<std::string> file_text(const fs::path& path) {
  auto bytes = platform::read_regular_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(bytes).value();
}

// A record member by name (object form) or by position (array form).
const json* member(const json& record, const char* key, size_t position, size_t count) {
  if (record.is_object()) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
  }
  // The array form needs exactly `count` entries.
  if (record.is_array() && record.size() == count) return &record[position];
  return nullptr;
}

std::optional<Hit> read_hit(const json& value) {
  const json* name = member(value, "name", 0, 3);
  const json* board = member(value, "board", 1, 3);
  const json* platform = member(value, "platform", 2, 3);
  if (!name || !board || !platform || !name->is_string() || !board->is_string() || !platform->is_string())
    return std::nullopt;
  return Hit{name->get<std::string>(), board->get<std::string>(), platform->get<std::string>()};
}

std::optional<uint64_t> read_unsigned(const json* value) {
  // Negative or fractional numbers do not count.
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<uint64_t>();
}

std::optional<UsbIdPair> parse_pair_key(std::string_view key) {
  size_t colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto vid = parse_hex_u16(key.substr(0, colon));
  auto pid = parse_hex_u16(key.substr(colon + 1));
  if (!vid || !pid) return std::nullopt;
  return UsbIdPair{*vid, *pid};
}

void scan_platform(const fs::path& platform_dir, const std::string& platform, BoardHwidsIndex& first_hits,
                   std::unordered_map<UsbIdPair, std::set<std::string>, UsbIdPairHash>& owners) {
  std::error_code ec;
  fs::directory_iterator it(platform_dir / "boards", ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& file = it->path();
    // Only .json files are read, and each board id is the file's stem.
    if (file.extension() != ".json") continue;
    std::string board = file.stem().native();
    if (!is_valid_utf8(board)) continue;
    auto text = file_text(file);
    if (!text) continue;
    json definition = json::parse(*text, nullptr, false);
    if (definition.is_discarded() || !definition.is_object()) continue;
    auto build = definition.find("build");
    if (build == definition.end() || !build->is_object()) continue;
    auto hwids = build->find("hwids");
    if (hwids == build->end() || !hwids->is_array()) continue;
    auto name_it = definition.find("name");
    // Without a string "name", the board id stands in for it.
    std::string name = name_it != definition.end() && name_it->is_string() ? name_it->get<std::string>() : board;

    for (const json& element : *hwids) {
      // Each element is a [vid, pid] pair of strings; any further elements are ignored.
      if (!element.is_array() || element.size() < 2 || !element[0].is_string() || !element[1].is_string()) continue;
      auto vid = parse_hex_u16(element[0].get_ref<const std::string&>());
      auto pid = parse_hex_u16(element[1].get_ref<const std::string&>());
      if (!vid || !pid || is_bridge_vendor(*vid)) continue;
      UsbIdPair pair{*vid, *pid};
      // owners collects every board, across all platforms, that claims the pair. first_hits keeps
      // only the first one met, in directory listing order.
      owners[pair].insert(board);
      first_hits.try_emplace(pair, Hit{name, board, platform});
    }
  }
}

}  // namespace

fs::path platformio_core_dir() {
  // The environment variable wins when it is set and not empty.
  if (auto dir = platform::env_var("PLATFORMIO_CORE_DIR"); dir && !dir->empty()) return fs::path(*dir);
  if (auto home = platform::profile_dir()) return *home / ".platformio";
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // The fallback is .platformio in the working directory, or a relative path when that directory
  // is unknown.
  return ec ? fs::path(".platformio") : cwd / ".platformio";
}

BoardIndexSources default_board_index_sources() {
  return {platformio_core_dir() / "platforms", config_dir() / BOARD_HWIDS_CACHE_FILE, unix_time_secs};
}

std::optional<uint16_t> parse_hex_u16(std::string_view text) {
  // An optional "0x" is removed, then an optional '+'. For example, "0x1a2B" gives 0x1A2B.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    value = value * 16 + digit;
    // The check after every digit rejects an overflow early. For example, "10000" reaches 0x10000
    // and gives nullopt, while leading zeros are fine.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

uint64_t platforms_signature(const fs::path& platforms_dir) {
  // Adds the folder's own time to the times of its direct entries. Adding, removing or touching a
  // platform folder therefore changes the sum.
  uint64_t signature = mtime_nanos(platforms_dir);  // 0 when it cannot be read
  std::error_code ec;
  fs::directory_iterator it(platforms_dir, ec);
  if (ec) return signature;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    signature += mtime_nanos(it->path());
  }
  return signature;
}

BoardHwidsIndex scan_board_definitions(const fs::path& platforms_dir) {
  BoardHwidsIndex first_hits;
  std::unordered_map<UsbIdPair, std::set<std::string>, UsbIdPairHash> owners;
  std::error_code ec;
  fs::directory_iterator it(platforms_dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;  // follows links
    scan_platform(it->path(), path_text(it->path().filename()), first_hits, owners);
  }
  BoardHwidsIndex index;
  for (auto& [pair, hit] : first_hits)
    if (owners[pair].size() == 1) index.emplace(pair, std::move(hit));
  return index;
}

std::string render_board_hwids_cache(const std::string& platforms_dir, uint64_t signature, uint64_t built_at_unix,
                                     const BoardHwidsIndex& index) {
  std::vector<std::pair<std::string, const Hit*>> entries;
  entries.reserve(index.size());
  for (const auto& [pair, hit] : index) entries.emplace_back(pair_key(pair), &hit);
  // Sorted by key text, so the same index always renders as the same file.
  std::sort(entries.begin(), entries.end());

  json members = json::object();
  for (const auto& [key, hit] : entries)
    members[key] = json{{"name", hit->name}, {"board", hit->board}, {"platform", hit->platform}};
  json file = json::object();
  file["version"] = kCacheVersion;
  file["platforms_dir"] = platforms_dir;
  file["signature"] = signature;
  file["built_at_unix"] = built_at_unix;
  file["index"] = std::move(members);
  return file.dump(2);
}

std::optional<BoardHwidsIndex> read_board_hwids_cache(std::string_view text, const std::string& platforms_dir,
                                                      uint64_t signature, uint64_t now_unix_secs) {
  json file = json::parse(text, nullptr, false);
  if (file.is_discarded()) return std::nullopt;
  // Positions 0 to 4 are used when the record is in array form.
  auto version = read_unsigned(member(file, "version", 0, 5));
  const json* dir = member(file, "platforms_dir", 1, 5);
  auto cached_signature = read_unsigned(member(file, "signature", 2, 5));
  auto built_at = read_unsigned(member(file, "built_at_unix", 3, 5));
  const json* entries = member(file, "index", 4, 5);
  // A version must also fit in 32 bits.
  if (!version || *version > UINT32_MAX || !dir || !dir->is_string() || !cached_signature || !built_at ||
      !entries || !entries->is_object())
    return std::nullopt;

  // The whole record must read before any test decides.
  std::vector<std::pair<std::string, Hit>> hits;
  for (const auto& [key, value] : entries->items()) {
    auto hit = read_hit(value);
    // A single malformed entry rejects the whole cache.
    if (!hit) return std::nullopt;
    hits.emplace_back(key, std::move(*hit));
  }

  // The version, the platforms folder and the signature must all match the current ones.
  if (*version != kCacheVersion || dir->get_ref<const std::string&>() != platforms_dir ||
      *cached_signature != signature)
    return std::nullopt;
  // A clock earlier than built_at counts as age 0.
  uint64_t age = now_unix_secs > *built_at ? now_unix_secs - *built_at : 0;
  if (age >= BOARD_HWIDS_CACHE_MAX_AGE_SECS) return std::nullopt;

  BoardHwidsIndex index;
  for (auto& [key, hit] : hits)
    if (auto pair = parse_pair_key(key)) index.insert_or_assign(*pair, std::move(hit));
  return index;
}

BoardHwidsIndex load_board_hwids_cache(const BoardIndexSources& sources) {
  std::string dir_text = path_text(sources.platforms_dir);
  uint64_t signature = platforms_signature(sources.platforms_dir);
  // A cache that is missing, unreadable or not UTF-8 leads to a fresh scan.
  if (auto text = file_text(sources.cache_file)) {
    if (auto cached = read_board_hwids_cache(*text, dir_text, signature, sources.now_unix_secs()))
      return std::move(*cached);
  }
  BoardHwidsIndex index = scan_board_definitions(sources.platforms_dir);
  // A cache that cannot be written only costs the next process a scan.
  (void)write_file_atomically(sources.cache_file,
                              render_board_hwids_cache(dir_text, signature, sources.now_unix_secs(), index));
  return index;
}

BoardHwidsIndex load_board_hwids_cache() { return load_board_hwids_cache(default_board_index_sources()); }

const BoardHwidsIndex& board_hwids_index() {
  // Built once per process, and later changes to the platforms are not seen. A static local is
  // initialised only once, even when threads race to use it.
  static const BoardHwidsIndex index = load_board_hwids_cache();
  return index;
}

}  // namespace zav::tools
