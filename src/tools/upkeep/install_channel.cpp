// The install marker and the channel rules.
#include "tools/upkeep/install_channel.h"

#include <algorithm>

#include "base/json_text.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "config/config.h"
#include "platform/environment.h"
#include "platform/executable_path.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace zav::tools {
namespace fs = std::filesystem;
namespace {

using strict_json::WhenMissing;

// Built once, on first use. Channel and path are required; a marker without installed_at reads as
// 0.
const strict_json::Record<Marker>& marker_record() {
  static const strict_json::Record<Marker> record = [] {
    strict_json::Record<Marker> r("Marker");
    r.text("channel", &Marker::channel, WhenMissing::fail)
        .text("path", &Marker::path, WhenMissing::fail)
        .i64("installed_at", &Marker::installed_at, WhenMissing::use_default);
    return r;
  }();
  return record;
}

// When the path cannot be resolved, for example because the file is missing, it is returned as
// given, so comparisons still run on its spelling.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A copy run from a build folder: the cargo-style "target" with "release" or
// "debug", or a CMake build folder (its CMakeCache.txt beside the program).
bool is_build_folder_copy(const fs::path& exe) {
  bool target = false, profile = false;
  // Every path component is checked, in any case. So "a/Target/x/Release/zav" counts even though
  // the two names are not adjacent.
  for (const auto& part : exe) {
    std::string name = lower(part.string());
    target = target || name == "target";
    profile = profile || name == "release" || name == "debug";
  }
  if (target && profile) return true;
  std::error_code ec;
  // An error from exists counts as no CMakeCache.txt.
  return fs::exists(exe.parent_path() / "CMakeCache.txt", ec);
}

bool in_default_install_dir(const fs::path& exe) {
  return canonical_or_same(exe.parent_path()) == canonical_or_same(default_install_dir());
}

}  // namespace

const char* channel_name(InstallChannel channel) {
  switch (channel) {
    case InstallChannel::standalone:
      return "standalone";
    case InstallChannel::wheel:
      return "wheel";
    case InstallChannel::dev:
      return "dev";
  }
  // Reached only for a value outside the enum; it gives the same name as the wheel channel.
  return "wheel";
}

std::string render_marker(const Marker& m) {
  return "{\n  \"channel\": " + json_quote(m.channel) + ",\n  \"path\": " + json_quote(m.path) +
         ",\n  \"installed_at\": " + std::to_string(m.installed_at) + "\n}";
}

fs::path install_marker_path() { return config_dir() / "install-channel"; }

std::optional<Marker> read_install_channel() {
  auto text = platform::read_regular_file(install_marker_path());
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  if (!is_valid_utf8(rest)) return std::nullopt;
  auto marker = strict_json::read_record(rest, marker_record());
  if (!marker) return std::nullopt;
  return *marker;
}

void write_install_channel(const Marker& marker) {
  (void)platform::write_file_atomically(install_marker_path(), render_marker(marker));
}

fs::path default_install_dir() {
  fs::path base;
  if (auto local = platform::env_var("LOCALAPPDATA"))
    base = *local;
  else
    base = platform::local_app_data_dir().value_or(fs::path("."));
  return base / "Programs" / "zav";
}

InstallChannel install_channel_of(const std::optional<fs::path>& exe) {
  // An executable whose path is not known counts as a wheel install.
  if (!exe) return InstallChannel::wheel;
  // A build folder wins over any marker, so a dev build is never taken for the installed copy.
  if (is_build_folder_copy(*exe)) return InstallChannel::dev;
  if (auto marker = read_install_channel(); marker && marker->channel == "standalone") {
    // The marker's path is resolved, but exe is compared as given, so it matches only when exe is
    // already in canonical form.
    if (canonical_or_same(marker->path) == *exe) return InstallChannel::standalone;
  }
  if (in_default_install_dir(*exe)) return InstallChannel::standalone;
  return InstallChannel::wheel;
}

InstallChannel detect_install_channel() {
  auto exe = platform::current_exe_path();
  return install_channel_of(exe ? std::optional<fs::path>(*exe) : std::nullopt);
}

std::optional<fs::path> locate_installed_binary() {
  // Unlike install_channel_of, this takes the marker's path without comparing it to the running
  // executable.
  if (auto marker = read_install_channel(); marker && marker->channel == "standalone" && !marker->path.empty())
    return fs::path(marker->path);
  auto exe = platform::current_exe_path();
  if (exe && in_default_install_dir(*exe)) return *exe;
  return std::nullopt;
}

}  // namespace zav::tools
