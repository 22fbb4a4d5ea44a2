#pragma once
// How the running copy was installed and which executable the self-update
// replaces: the install marker `install-channel` in the state folder, the
// default install folder, and the rules that pick the channel.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace zav::tools {

enum class InstallChannel { standalone, wheel, dev };

// "standalone", "wheel" or "dev".
const char* channel_name(InstallChannel channel);

struct Marker {
  std::string channel;
  std::string path;
  int64_t installed_at = 0;
  bool operator==(const Marker&) const = default;
};

std::string render_marker(const Marker& marker);
std::filesystem::path install_marker_path();
// None when the file is missing, unreadable, not UTF-8 or not a marker.
// Leading byte-order marks are skipped.
std::optional<Marker> read_install_channel();
// Best effort, like the other state files.
void write_install_channel(const Marker& marker);

// LOCALAPPDATA when set, else the user's local application data folder;
// joined with "Programs" and "zav".
std::filesystem::path default_install_dir();

// The channel of an executable at `exe` (none: its path is not known).
InstallChannel install_channel_of(const std::optional<std::filesystem::path>& exe);
InstallChannel detect_install_channel();

// The executable the self-update replaces: the standalone marker's path, or
// the running executable when it lies in the default install folder.
std::optional<std::filesystem::path> locate_installed_binary();

}  // namespace zav::tools
