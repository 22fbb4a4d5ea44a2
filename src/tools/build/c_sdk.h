#pragma once
// The program's C SDK as the Arduino library "zav": found in a local checkout
// or downloaded as a gzip-compressed tar archive, checked, installed into a
// library folder with its ".zav_sync_meta", and compared with a local checkout
// for edits that the installed library does not have yet. Failures are errors
// for the caller; nothing here prints.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "tools/run/runner.h"

namespace zav::tools {

// ZAV_SDK_C_URL exactly as it is set (even empty), else the built-in address.
std::string c_sdk_url();

// ZAV_SDK_C_SRC when it names a folder holding "library.properties"; else the
// first "zav-sdk-c" folder with "library.properties" and "src" beside the
// working directory or one of its parents.
std::optional<std::filesystem::path> local_c_sdk_checkout();
// The same search with its inputs given: the variable's value and the folder to start from.
std::optional<std::filesystem::path> local_c_sdk_checkout(const std::optional<std::string>& sdk_src,
                                                          const std::optional<std::filesystem::path>& start);

// The trimmed value of the first "version=" line, or "unknown".
std::string library_properties_version(const std::filesystem::path& file);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds, the epoch for earlier times.
std::string utc_text(std::chrono::system_clock::time_point when);
std::string utc_now_text();

// Creates the destination's missing parent folders, then copies over any existing file.
Status copy_file_creating_dirs(const std::filesystem::path& source, const std::filesystem::path& destination);

// Installs the source tree as the library in `target`. The new library is put
// together beside the target and swapped in whole, so a failure leaves the
// target as it was.
Status install_c_sdk_library(const std::filesystem::path& source, const std::filesystem::path& target,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The first folder of the unpacked archive's folder (in listing order), or none.
Result<std::optional<std::filesystem::path>> find_archive_root_dir(const std::filesystem::path& unpacked);

// Installs from the local checkout when there is one, else downloads. Gives the target.
Result<std::filesystem::path> download_c_sdk(const std::filesystem::path& target);

// A local checkout with edits the installed library does not have yet, and
// the script in it that syncs them.
struct StaleCheckout {
  std::filesystem::path checkout;
  std::filesystem::path sync_script;
};

// The local checkout when it holds .c, .h or .cpp files newer than the
// installed Arduino library's ".zav_sync_meta", or none.
// `time_limit_secs` bounds the question to arduino-cli about its folders.
std::optional<StaleCheckout> stale_c_sdk_checkout(uint64_t time_limit_secs = NO_TIME_LIMIT);
std::optional<StaleCheckout> stale_c_sdk_checkout(const std::filesystem::path& checkout,
                                                  const std::filesystem::path& sync_meta);

// The library folder "zav" in the Arduino libraries folder.
std::filesystem::path arduino_libraries_dir(uint64_t time_limit_secs = NO_TIME_LIMIT);

}  // namespace zav::tools
