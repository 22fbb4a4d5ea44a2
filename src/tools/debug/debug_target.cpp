// The chip, tools, ELF and OpenOCD arguments of a debug session.
#include "tools/debug/debug_target.h"

#include <algorithm>
#include <array>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "tools/build/artefact_search.h"
#include "tools/build/build.h"
#include "tools/build/work_folders.h"

namespace zav::tools {
namespace fs = std::filesystem;

namespace {

// select_debug_chip returns the first variant found inside a name, so plain "esp32" comes last;
// "esp32s3devkit" contains "esp32" too and must match "esp32s3" first.
constexpr std::array<const char*, 8> kEspVariants = {"esp32s3", "esp32s2", "esp32c6", "esp32c3",
                                                     "esp32c2", "esp32h2", "esp32p4", "esp32"};

// Keyed by the part of a chip name after "stm32"; each value names an OpenOCD script used as
// target/<value>.cfg.
const std::map<std::string, std::string>& stm32_targets() {
  static const std::map<std::string, std::string> table = {
      {"f0", "stm32f0x"}, {"f1", "stm32f1x"}, {"f2", "stm32f2x"}, {"f3", "stm32f3x"},
      {"f4", "stm32f4x"}, {"f7", "stm32f7x"}, {"g0", "stm32g0x"}, {"g4", "stm32g4x"},
      {"h7", "stm32h7x"}, {"l0", "stm32l0"},  {"l1", "stm32l1"},  {"l4", "stm32l4x"},
      {"l5", "stm32l5x"}, {"u5", "stm32u5x"}, {"wb", "stm32wbx"}, {"wl", "stm32wlx"},
  };
  return table;
}

bool is_riscv_esp(const std::string& chip) {
  return chip == "esp32c3" || chip == "esp32c6" || chip == "esp32c2" || chip == "esp32h2" || chip == "esp32p4";
}

// These chips get board/<chip>-builtin.cfg when no probe is named; any other ESP chip then needs
// one.
bool has_builtin_usb_jtag(const std::string& chip) { return chip == "esp32s3" || is_riscv_esp(chip); }

// Only ASCII letters can form the markers and variants looked for, so an
// ASCII lower case finds the same names as a full one.
std::string normalise_board(const std::string& name) {
  std::string lower;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ':') continue;
    // Example: "Nucleo-F401RE" becomes "nucleof401re", and "esp32:esp32:esp32s3" becomes
    // "esp32esp32esp32s3", where "esp32s3" is found before "esp32".
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The family code after `from`: a letter of f, g, h, l, u, w with a digit, or
// the two wireless families wb and wl, which a digit rule alone never yields.
std::optional<std::string> family_after(const std::string& name, size_t from) {
  // Scans each pair from `from`; the first match wins. Example: "nucleof401re" with from 6 yields
  // "f4".
  for (size_t k = from; k + 1 < name.size(); ++k) {
    char a = name[k], b = name[k + 1];
    // At the same position the wireless pair is tested before the letter-and-digit rule.
    if (a == 'w' && (b == 'b' || b == 'l')) return std::string{a, b};
    if (std::string_view("fghluw").find(a) != std::string_view::npos && is_digit(b)) return std::string{a, b};
  }
  return std::nullopt;
}

std::string stm32_chip(const std::vector<std::string>& names) {
  // Names are tried in order, the board first, and for each name the markers in order.
  for (const auto& name : names)
    for (const char* marker : {"stm32", "nucleo", "bluepill", "disco"}) {
      size_t at = name.find(marker);
      if (at == std::string::npos) continue;
      if (auto family = family_after(name, at + std::string_view(marker).size())) return "stm32" + *family;
    }
  // With no family found anywhere, plain "stm32" results, which select_openocd_target rejects as
  // an unknown family.
  return "stm32";
}

bool present(const fs::path& path) {
  std::error_code ec;
  // A file system error counts as absent.
  return fs::exists(path, ec);
}

std::optional<std::string> configured_path(const std::optional<std::string>& value) {
  // A configured path that does not exist is passed over, and the search goes on.
  if (value && present(*value)) return *value;
  return std::nullopt;
}

std::vector<std::string> gdb_candidates(const std::string& chip) {
  if (is_arm_chip(chip)) return {"arm-none-eabi-gdb"};
  if (is_riscv_esp(chip)) return {"riscv32-esp-elf-gdb"};
  // Example: "esp32s2" gives "xtensa-esp32s2-elf-gdb" first, then the two general names.
  return {fmt::format("xtensa-{}-elf-gdb", chip), "xtensa-esp-elf-gdb", "xtensa-esp32-elf-gdb"};
}

std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  // An error ends the listing quietly, so a missing folder yields no entries.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  return entries;
}

std::vector<fs::path> toolchain_files(const fs::path& packages) {
  std::vector<fs::path> files;
  for (const auto& package : listing(packages)) {
    // Only packages whose name starts with "toolchain-", and only their bin folder, one level
    // deep.
    if (!package.filename().string().starts_with("toolchain-")) continue;
    auto bin = listing(package / "bin");
    files.insert(files.end(), bin.begin(), bin.end());
  }
  return files;
}

bool is_gdb_file(const fs::path& file, const std::string& candidate) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  std::string name = file.filename().string();
  std::string stem = file.stem().string();
  // Example: "xtensa-esp32-elf-gdb.exe" matches, since its stem ends in "gdb";
  // "arm-none-eabi-gdb-py" is rejected.
  return name.find(candidate) != std::string::npos && stem.size() > 2 && stem.ends_with("gdb");
}

// The newest "firmware.elf" under the PlatformIO work folder, at any depth;
// on equal times the one found first stays.
std::optional<fs::path> newest_firmware_elf(const fs::path& root) {
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for_each_file_below(root, [&](const fs::path& file) {
    if (file.filename() != "firmware.elf") return true;
    std::error_code ec;
    auto when = fs::last_write_time(file, ec);
    // Strictly newer replaces the best, so the first of equal times stays; a file whose time
    // cannot be read is skipped.
    if (!ec && (!best || when > best_time)) {
      best = file;
      best_time = when;
    }
    return true;
  });
  return best;
}

}  // namespace

// A chip counts as ARM only by its "stm32" prefix; every other chip is handled as an ESP chip.
bool is_arm_chip(const std::string& chip) { return chip.starts_with("stm32"); }

fs::path platformio_packages_dir() {
  // Without a profile folder the path is relative to the current folder.
  fs::path base = platform::profile_dir().value_or(fs::path("."));
  return base / ".platformio" / "packages";
}

ErrorKind DebugSetupFailure::error_kind() const {
  switch (kind) {
    case Kind::unknown_stm32_family:
    // The caller gave something unusable; the remaining kinds mean something was not found.
    case Kind::no_builtin_jtag: return ErrorKind::invalid_input;
    case Kind::openocd_missing:
    case Kind::gdb_missing:
    case Kind::elf_missing:
    case Kind::no_elf_built: break;
  }
  return ErrorKind::not_found;
}

DebugLookup read_debug_lookup(const ConfigSnapshot& snapshot) {
  DebugLookup lookup;
  lookup.debug = snapshot.config.debug;
  lookup.build_target = resolve_build_target(snapshot);
  lookup.default_fqbn = snapshot.config.default_device.fqbn;
  lookup.packages_dir = platformio_packages_dir();
  // Only the private work folders: when that folder fails its check there
  // is nothing of ours to search, and the shared temporary folder may hold
  // anything another user planted there.
  if (auto pio = temp_work_folder(kPioAreaName)) lookup.pio_area = *pio;
  if (auto sketch = temp_work_folder(kSketchFolderName)) lookup.sketch_area = *sketch;
  lookup.gdb_port = snapshot.gdb_port;
  return lookup;
}

// Names are gathered in the order board, build target, default FQBN, which is also the order they
// are searched.
std::string select_debug_chip(const DebugLookup& lookup, const std::optional<std::string>& board) {
  std::vector<std::string> names;
  if (board) names.push_back(normalise_board(*board));
  names.push_back(normalise_board(lookup.build_target));
  if (lookup.default_fqbn) names.push_back(normalise_board(*lookup.default_fqbn));

  bool stm32 = std::any_of(names.begin(), names.end(), [](const std::string& n) {
    return n.find("stm32") != std::string::npos || n.find("nucleo") != std::string::npos ||
           n.find("bluepill") != std::string::npos;
  });
  // An STM32 marker in any of the names beats an ESP variant in an earlier one, e.g. board
  // "esp32s3" with build target "nucleo_f401re" gives "stm32f4".
  if (stm32) return stm32_chip(names);
  for (const auto& name : names)
    for (const char* variant : kEspVariants)
      if (name.find(variant) != std::string::npos) return variant;
  return "esp32";
}

std::optional<std::string> find_attached_board(const DebugLookup& lookup) {
  for (const auto& board : lookup.attached_boards()) {
    // Per board the PlatformIO board name is preferred, then the FQBN, then the name; the first
    // board with any non-empty one wins.
    if (board.pio_board && !board.pio_board->empty()) return *board.pio_board;
    if (!board.fqbn.empty()) return board.fqbn;
    if (!board.name.empty()) return board.name;
  }
  return std::nullopt;
}

std::optional<std::string> find_openocd(const DebugLookup& lookup, const std::string& chip) {
  if (auto configured = configured_path(lookup.debug.openocd_path)) return configured;
  std::vector<std::string> packages = {"tool-openocd-esp32", "tool-openocd"};
  // ARM chips try the plain OpenOCD package first, ESP chips the ESP one; PATH comes after both.
  if (is_arm_chip(chip)) std::reverse(packages.begin(), packages.end());
  for (const auto& package : packages) {
    fs::path candidate = lookup.packages_dir / package / "bin" / "openocd";
    if (present(candidate)) return path_text(candidate);
  }
  if (auto found = platform::find_executable("openocd")) return path_text(*found);
  return std::nullopt;
}

std::optional<std::string> find_gdb(const DebugLookup& lookup, const std::string& chip) {
  if (auto configured = configured_path(lookup.debug.gdb_path)) return configured;
  auto candidates = gdb_candidates(chip);
  auto files = toolchain_files(lookup.packages_dir);
  // Candidates form the outer loop, so a better name in any toolchain beats a lesser one, and the
  // packages are searched before PATH.
  for (const auto& candidate : candidates)
    for (const auto& file : files)
      if (is_gdb_file(file, candidate)) return path_text(file);
  for (const auto& candidate : candidates)
    if (auto found = platform::find_executable(candidate)) return path_text(*found);
  return std::nullopt;
}

Result<fs::path, DebugSetupFailure> find_firmware_elf(const DebugLookup& lookup, const std::optional<std::string>& elf) {
  using Kind = DebugSetupFailure::Kind;
  if (elf && !elf->empty()) {
    // An ELF given by name is never replaced by a search, even when it is missing.
    if (present(*elf)) return fs::path(*elf);
    return DebugSetupFailure{Kind::elf_missing, *elf};
  }
  if (lookup.pio_area)
    if (auto built = newest_firmware_elf(*lookup.pio_area)) return *built;
  if (lookup.sketch_area)
    if (auto sketch = find_file_by_suffix(*lookup.sketch_area, ".elf")) return *sketch;
  return DebugSetupFailure{Kind::no_elf_built, ""};
}

Result<std::vector<std::string>, DebugSetupFailure> select_openocd_target(const DebugLookup& lookup,
                                                                          const std::string& chip,
                                                                          const std::optional<std::string>& interface) {
  using Kind = DebugSetupFailure::Kind;
  // A configured OpenOCD config overrides chip and probe alike.
  if (lookup.debug.openocd_config) return std::vector<std::string>{"-f", *lookup.debug.openocd_config};
  std::optional<std::string> probe = interface ? interface : lookup.debug.interface;
  if (is_arm_chip(chip)) {
    // The chip starts with "stm32", so substr(5) is safe; plain "stm32" gives an empty key, which
    // the table lacks.
    auto target = stm32_targets().find(chip.substr(5));
    if (target == stm32_targets().end())
      return DebugSetupFailure{Kind::unknown_stm32_family, chip};
    // Example: "stm32f4" with no probe gives "-f interface/stlink.cfg -f target/stm32f4x.cfg".
    return std::vector<std::string>{"-f", fmt::format("interface/{}.cfg", probe.value_or("stlink")), "-f",
                                    fmt::format("target/{}.cfg", target->second)};
  }
  if (probe)
    return std::vector<std::string>{"-f", fmt::format("interface/{}.cfg", *probe), "-f",
                                    fmt::format("target/{}.cfg", chip)};
  // Example: "esp32c3" gives "-f board/esp32c3-builtin.cfg"; "esp32" and "esp32s2" without a probe
  // end in no_builtin_jtag.
  if (has_builtin_usb_jtag(chip)) return std::vector<std::string>{"-f", fmt::format("board/{}-builtin.cfg", chip)};
  return DebugSetupFailure{Kind::no_builtin_jtag, chip};
}

}  // namespace zav::tools
