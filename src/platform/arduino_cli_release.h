#pragma once
// The arduino-cli release that fits this system, as its maker publishes it.

namespace zav::platform {

struct ArduinoCliRelease {
  const char* asset_suffix;   // after "arduino-cli_latest" in the download name
  bool zip;                   // a ZIP archive; else a gzip-compressed tar archive
  const char* executable;     // the program's file name, inside the archive and installed
  const char* os;             // shown to the user
  const char* arch;
  const char* download_file;  // the name of the downloaded archive in the temp folder
};

inline constexpr ArduinoCliRelease kArduinoCliRelease = {
    "_Linux_64bit.tar.gz", false, "arduino-cli", "linux", "x86_64", "arduino-cli-dl.tar.gz",
};

}  // namespace zav::platform
