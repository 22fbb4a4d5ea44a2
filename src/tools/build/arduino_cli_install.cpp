/*
 * Downloads this system's arduino-cli release archive into memory, writes it to the private temp
 * folder, checks its SHA-256 against the checksum list published beside it, and only then extracts
 * the executable into the install path and puts that folder on PATH. The download base comes from
 * the environment or the built-in default, and both URLs are built from that one base, so the
 * archive and its checksum list come from the same server. Each failing step returns an Error with
 * context and stops the steps after it.
 */
#include "tools/build/arduino_cli_install.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "config/defaults.h"
#include "base/unicode_trim.h"
#include "base/utf8.h"
#include "platform/arduino_cli_release.h"
#include "platform/environment.h"
#include "platform/in_place_file.h"
#include "platform/known_folders.h"
#include "platform/user_path.h"
#include "tools/upkeep/archive.h"
#include "tools/build/arduino_cli_locate.h"
#include "tools/upkeep/checksum.h"
#include "tools/cloud/http_client.h"

namespace zav::tools {
namespace fs = std::filesystem;
namespace {

// The release archive is held in memory until it is written out.
constexpr uint64_t kArduinoCliArchiveLimit = 256 * kMiB;

// The release constants for this platform: os, arch, asset suffix, download file name, executable
// name and archive format.
const platform::ArduinoCliRelease& release() { return platform::kArduinoCliRelease; }

// Built like the last part of the download URL, so the name looked up in the checksum list is the
// downloaded file's own name.
std::string asset_name() { return std::string("arduino-cli_latest") + release().asset_suffix; }

std::string lower_ascii(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127; only ASCII letters
  // change.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The archive must match the checksum its maker lists for it.
Status verify_published_checksum(const std::string& base, const fs::path& archive) {
  const char* unavailable = "could not obtain the published checksum of arduino-cli";
  HttpGetOptions options;
  // An error status fails the fetch instead of giving a body to parse as a checksum list.
  options.fail_on_error_status = true;
  HttpResult got = http_get(arduino_cli_checksums_url(base), options);
  if (!got.ok()) return Error(got.error().message).with_context(unavailable);
  auto expected = published_sha256(got->body, asset_name());
  if (!expected) return Error("no checksum listed for " + asset_name()).with_context(unavailable);
  // The file is hashed as written to disk, so what is checked is exactly what extraction will
  // read.
  auto actual = sha256_hex_of_file(archive);
  if (!actual) return std::move(actual).error().with_context("could not compute the checksum of the download");
  if (*actual != *expected)
    return Error(fmt::format("expected {}, got {}", *expected, *actual))
        .with_context("arduino-cli download does not match its published checksum");
  return Status::success();
}

}  // namespace

std::string arduino_cli_download_base() {
  auto base = platform::env_var("ZAV_ARDUINO_CLI_BASE_URL");
  // A blank variable counts as unset. Trailing slashes are dropped, so a base ending in "mirror//"
  // becomes "mirror" and the URLs below never hold a doubled slash after it.
  std::string value = base && !is_blank(*base) ? *base : kDefaultArduinoCliDownloadBase;
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

std::string arduino_cli_download_url(const std::string& base) {
  return base + "/arduino-cli/arduino-cli_latest" + release().asset_suffix;
}

std::string arduino_cli_checksums_url(const std::string& base) {
  return base + "/arduino-cli/arduino-cli_latest_checksums.txt";
}

Result<fs::path> install_arduino_cli(bool force, const ProgressSink& progress) {
  const std::string base = arduino_cli_download_base();
  const std::string url = arduino_cli_download_url(base);
  const auto installed = arduino_cli_install_path();
  // Without an absolute local application data folder nothing is downloaded.
  if (!installed) return Error("no local application data folder").with_context("creating install directory");
  const fs::path exe = *installed;
  const fs::path dir = exe.parent_path();

  std::error_code ec;
  // symlink_status sees a link itself, so even a link whose target is gone counts as installed and
  // is returned as is; a status error counts as not installed. With force true the check is
  // skipped and the install goes ahead.
  if (!force && fs::exists(fs::symlink_status(exe, ec))) {
    progress("  arduino-cli already installed at " + exe.string());
    return exe;
  }
  progress(fmt::format("  Platform  : {} {}", release().os, release().arch));
  progress("  Download  : " + url);
  progress("  Install   : " + dir.string());
  progress("");

  // The folder is made before the download, so a folder that cannot be created fails before any
  // bytes are fetched.
  fs::create_directories(dir, ec);
  if (ec) return Error(ec.message()).with_context("creating install directory");

  progress("  Downloading…");
  HttpGetOptions options;
  // Caps the body held in memory at kArduinoCliArchiveLimit.
  options.body_limit = kArduinoCliArchiveLimit;
  HttpResult got = http_get(url, options);
  if (!got.ok()) {
    const HttpFailure& f = got.error();
    // The failure stage picks the context: the body stage means the request was answered but
    // reading its bytes failed.
    return Error(f.message).with_context(f.stage == HttpFailure::Stage::body ? "reading response bytes"
                                                                               : "download failed");
  }
  // Kept in the private temp folder: a predictable name in a shared folder could be planted.
  auto tmp = platform::private_temp_dir();
  if (!tmp) return Error(tmp.error().message()).with_context("writing archive");
  const fs::path archive = *tmp / release().download_file;
  if (auto s = platform::write_file_in_place(archive, got->body); !s)
    return std::move(s).error().with_context("writing archive");

  // Nothing is extracted until this passes; a mismatch and an unreachable checksum list both stop
  // the install.
  if (auto s = verify_published_checksum(base, archive); !s) return std::move(s).error();

  progress("  Extracting… ");
  // The first archive entry whose name ends with the executable name is written to exe with owner
  // read, write and execute and read and execute for group and others. The result is an error for
  // an archive that cannot be read and false when no entry matched.
  auto found = extract_first_file_ending_with(archive, release().zip ? ArchiveFormat::zip : ArchiveFormat::tar_gz,
                                              release().executable, exe,
                                              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
  if (!found) return std::move(found).error();
  if (!*found) return Error("arduino-cli binary not found in zip");
  progress("done");

  // Reached only after a successful extraction; this step cannot fail the install.
  add_to_user_path(dir, progress);
  return exe;
}

void add_to_user_path(const fs::path& folder, const ProgressSink& progress) {
  add_to_user_path(folder, progress, platform::user_path_store());
}

void add_to_user_path(const fs::path& folder, const ProgressSink& progress, const std::optional<fs::path>& store) {
  const char sep = platform::kPathListSeparator;
  std::string text = folder.string();
  // A folder whose path is not UTF-8 becomes empty text, which the steps below treat as nothing to
  // add.
  if (!is_valid_utf8(text)) text.clear();

  if (store) {
    // When the stored PATH cannot be read, the persistent half is skipped with no progress line.
    if (auto current = platform::read_user_path(*store)) {
      // The match is case-insensitive and over the whole stored text, not per entry. Empty text is
      // always found at position 0, so it is reported as present and nothing is written.
      if (lower_ascii(*current).find(lower_ascii(text)) != std::string::npos) {
        progress("  " + text + " already in user PATH");
      } else {
        // An empty stored PATH gets the folder alone, with no leading separator.
        std::string updated = current->empty() ? text : *current + sep + text;
        (void)platform::write_user_path(*store, updated);  // a failure to write is passed over
        progress("  Added " + text + " to user PATH");
      }
    }
  }
  // Tools started later by this process must find it too. An empty PATH gets
  // the folder alone and an empty folder text adds nothing: an empty entry
  // would mean the working directory.
  if (text.empty()) return;
  // Read raw: a PATH with bytes that are not UTF-8 must be kept, not dropped.
  const char* raw = std::getenv("PATH");
  std::string path = raw ? raw : "";
  // The folder goes after the existing entries, so an arduino-cli found earlier on PATH is still
  // the one looked up first.
  platform::set_env_var("PATH", path.empty() ? text : path + sep + text);
}

}  // namespace zav::tools
