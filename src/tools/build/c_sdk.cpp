/*
 * Installs the program's C SDK as an Arduino library. The source tree comes from a local checkout,
 * found through ZAV_SDK_C_SRC or by walking up from the working directory, or else from a gzip tar
 * archive fetched over HTTP and unpacked into a private temporary folder. install_c_sdk_library
 * first checks the required files, then fill_library builds the new library in a staging folder
 * beside the target, and a swap puts it in place whole. The staged library keeps the target's
 * other entries, replaces "src", and gets a ".zav_sync_meta" file. stale_c_sdk_checkout compares
 * that file's write time with the times of the checkout's source files.
 */
#include "tools/build/c_sdk.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "config/defaults.h"
#include "base/unicode_trim.h"
#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folder_swap.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "tools/upkeep/archive.h"
#include "tools/cloud/http_client.h"
#include "tools/run/runner.h"
#include "tools/build/sketch_files.h"


namespace zav::tools {
namespace fs = std::filesystem;
namespace {

// The SDK's source archive is held in memory while it is unpacked.
constexpr uint64_t kSdkArchiveLimit = 64 * kMiB;

// The files every SDK source tree must hold, in the order they are checked.
const std::array<fs::path, 4> kRequiredFiles = {
    fs::path("include") / "zav.h",
    fs::path("include") / "zav_port.h",
    fs::path("src") / "port" / "zav_port_esp32_arduino.c",
    fs::path("library.properties"),
};

// symlink_status does not follow links, so a dangling link still counts as present; on an error
// the status reads as no entry.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// This follows links, and any error reads as not a folder.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Fills `staging` with the new library: what the target held besides "src",
// then the SDK's files and the metadata.
Status fill_library(const fs::path& source, const fs::path& target, const fs::path& staging,
                    std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return Error(ec.message());
  // Everything in the old library except its "src" folder is carried over, so extra files placed
  // there survive an update.
  if (is_folder(target)) {
    // Links are copied as links; the first copy that fails stops the loop and fails the fill.
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() == "src") continue;
      fs::copy(it->path(), staging / it->path().filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
      if (ec) break;
    }
    if (ec) return Error(ec.message());
  }
  fs::create_directories(staging / "src", ec);
  if (ec) return Error(ec.message());

  const fs::path include = source / "include";
  // zav.h is placed both at the library's top level and inside "src".
  if (auto s = copy_file_creating_dirs(include / "zav.h", staging / "zav.h"); !s) return s;
  if (auto s = copy_file_creating_dirs(include / "zav.h", staging / "src" / "zav.h"); !s) return s;
  if (auto s = copy_file_creating_dirs(include / "zav_port.h", staging / "src" / "zav_port.h"); !s) return s;
  // Only regular .c and .h files directly inside the SDK's "src" are copied, because
  // directory_iterator does not recurse into "port". A "src" folder that cannot be opened sets ec
  // and fails the fill below.
  for (fs::directory_iterator it(source / "src", ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    bool is_file = it->is_regular_file(ec);
    if (ec) break;
    fs::path ext = it->path().extension();
    if (!is_file || (ext != ".c" && ext != ".h")) continue;
    if (auto s = copy_file_creating_dirs(it->path(), staging / "src" / it->path().filename()); !s) return s;
  }
  if (ec) return Error(ec.message());
  // The ESP32 Arduino port file is given a .cpp name, so the Arduino build compiles it as C++
  // rather than C.
  if (auto s = copy_file_creating_dirs(source / "src" / "port" / "zav_port_esp32_arduino.c",
                                       staging / "src" / "zav_port_esp32_arduino.cpp");
      !s)
    return s;
  if (auto s = copy_file_creating_dirs(source / "library.properties", staging / "library.properties"); !s) return s;

  // synced_from is always c_sdk_url(), even when the source was a local checkout. The version is
  // read from the SDK's library.properties and the time is the given `now` in UTC.
  std::string meta = fmt::format("synced_from={}\nversion={}\nsynced_at={}\nports=esp32_arduino_only\n", c_sdk_url(),
                                 library_properties_version(source / "library.properties"), utc_text(now));
  if (auto written = write_text_file(staging / ".zav_sync_meta", meta); !written)
    return Error(written.error().detail());
  return Status::success();
}

}  // namespace

std::string c_sdk_url() {
  if (auto url = platform::env_var("ZAV_SDK_C_URL")) return *url;
  return kDefaultCSdkUrl;
}

std::optional<fs::path> local_c_sdk_checkout(const std::optional<std::string>& sdk_src,
                                             const std::optional<fs::path>& start) {
  // A source named through the variable only needs library.properties, while the upward search
  // also requires a "src" folder.
  if (sdk_src && entry_exists(fs::path(*sdk_src) / "library.properties")) return fs::path(*sdk_src);
  if (!start) return std::nullopt;
  // For example, a start of /a/b checks /a/b/zav-sdk-c, then /a/zav-sdk-c, then /zav-sdk-c.
  for (fs::path dir = *start;; dir = dir.parent_path()) {
    fs::path candidate = dir / "zav-sdk-c";
    if (entry_exists(candidate / "library.properties") && is_folder(candidate / "src")) return candidate;
    if (!dir.has_relative_path()) break;  // reached the root
  }
  return std::nullopt;
}

std::optional<fs::path> local_c_sdk_checkout() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // If the working directory cannot be read, only the variable is searched.
  return local_c_sdk_checkout(platform::env_var("ZAV_SDK_C_SRC"), ec ? std::nullopt : std::optional<fs::path>(cwd));
}

std::string library_properties_version(const fs::path& file) {
  auto text = platform::read_file(file);
  // Text that cannot be read or is not UTF-8 gives "unknown" rather than an error.
  if (!text || !is_valid_utf8(*text)) return "unknown";
  for (std::string_view line : split_lines(*text))
    if (line.starts_with("version=")) return std::string(trim_unicode_whitespace(line.substr(8)));
  return "unknown";
}

std::string utc_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto secs = floor<seconds>(when);
  // Times before 1970 are clamped to the epoch, giving 1970-01-01T00:00:00Z.
  if (secs.time_since_epoch().count() < 0) secs = sys_seconds{};
  // Flooring to days separates out the time of day; for example, 90061 seconds after the epoch is
  // 1970-01-02 with 01:01:01 left over.
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string utc_now_text() { return utc_text(std::chrono::system_clock::now()); }

Status copy_file_creating_dirs(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // A bare file name has no parent, so no folder is created for it.
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
  if (ec) return Error(ec.message());
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return Error(ec.message());
  return Status::success();
}

Status install_c_sdk_library(const fs::path& source, const fs::path& target_in,
                             std::chrono::system_clock::time_point now) {
  std::vector<std::string> missing;
  // Every missing required file is listed, not only the first one.
  for (const auto& rel : kRequiredFiles)
    if (!entry_exists(source / rel)) missing.push_back((source / rel).string());
  if (!missing.empty()) return Error(fmt::format("downloaded SDK is missing expected files: {}", fmt::join(missing, ", ")));

  std::error_code ec;
  // A library folder that is a link (to a checkout, say) is updated where it leads.
  fs::path target = target_in;
  if (fs::is_symlink(fs::symlink_status(target_in, ec))) {
    // canonical also resolves links in the parent folders, and it fails when the link leads to
    // nothing.
    target = fs::canonical(target_in, ec);
    if (ec) return Error(ec.message());
  }
  target = fs::absolute(target, ec);
  if (ec) return Error(ec.message());
  // A trailing separator leaves an empty filename; for example, "/x/zav/" becomes "/x/zav", which
  // keeps the staging name and the parent folder correct.
  if (target.filename().empty()) target = target.parent_path();
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Error(ec.message());

  // The staging folder sits in the target's parent, named for example ".zav.zav_install_1234", and
  // the process id keeps concurrent processes apart.
  fs::path staging = target.parent_path() / fmt::format(".{}.zav_install_{}", target.filename().string(), platform::current_process_id());
  // Leftovers from an earlier run with the same process id are cleared first.
  fs::remove_all(staging, ec);
  Status filled = fill_library(source, target, staging, now);
  // The swap happens only after a complete fill; otherwise the target is left untouched.
  if (filled) filled = platform::swap_in_folder(staging, target);
  fs::remove_all(staging, ec);  // the old library after a swap, the unfinished one otherwise
  return filled;
}

Result<std::optional<fs::path>> find_archive_root_dir(const fs::path& unpacked) {
  std::error_code ec;
  // Only a failure to open the folder is an error; entries that fail to read are skipped.
  fs::directory_iterator it(unpacked, ec);
  if (ec) return Error(ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    std::error_code type_ec;
    // The first folder in listing order wins; plain files at the top level are passed over.
    if (it->is_directory(type_ec) && !type_ec) return std::optional<fs::path>(it->path());
  }
  return std::optional<fs::path>();
}

namespace {

Status install_from_archive(const std::string& archive, const fs::path& unpacked, const fs::path& target) {
  if (auto s = extract_archive(archive, ArchiveFormat::tar_gz, unpacked); !s)
    return Error(fmt::format("could not extract zav SDK: {}", s.error().message()));
  auto root = find_archive_root_dir(unpacked);
  if (!root) return std::move(root).error();
  // An archive with no top folder gets its own error, distinct from a listing failure.
  if (!*root) return Error("unexpected SDK archive layout");
  // The top folder is treated as the SDK tree, so the required files must sit one level down
  // inside the archive.
  return install_c_sdk_library(**root, target);
}

}  // namespace

Result<fs::path> download_c_sdk(const fs::path& target) {
  // A local checkout always wins, and no download is then attempted.
  if (auto checkout = local_c_sdk_checkout()) {
    if (auto s = install_c_sdk_library(*checkout, target); !s) return std::move(s).error();
    return target;
  }

  HttpGetOptions options;
  options.fail_on_error_status = true;
  options.body_limit = kSdkArchiveLimit;
  HttpResult got = http_get(c_sdk_url(), options);
  if (!got.ok()) {
    const HttpFailure& f = got.error();
    // A failure while reading the body is reported as "could not read"; a failure at any other
    // stage is reported as "could not download".
    if (f.stage == HttpFailure::Stage::body) return Error(fmt::format("could not read zav SDK: {}", f.message));
    return Error(fmt::format("could not download zav SDK: {}", f.message));
  }

  auto private_tmp = platform::private_temp_dir();
  if (!private_tmp) return Error(private_tmp.error().message());
  // The process id in the name keeps concurrent runs apart inside the private temporary folder.
  fs::path unpacked = *private_tmp / fmt::format("zav_sdk_{}", platform::current_process_id());
  std::error_code ec;
  // Emptied first: anything already there could otherwise be taken for the
  // new archive's top folder.
  fs::remove_all(unpacked, ec);
  fs::create_directories(unpacked, ec);
  if (ec) return Error(ec.message());
  Status installed = install_from_archive(got->body, unpacked, target);
  // The unpacked copy is of no use once the install is over, however it went.
  fs::remove_all(unpacked, ec);
  if (!installed) return std::move(installed).error();
  return target;
}

std::optional<StaleCheckout> stale_c_sdk_checkout(const fs::path& checkout, const fs::path& sync_meta) {
  std::error_code ec;
  // Without a readable metadata file there is nothing to compare against, so no staleness is
  // reported.
  auto reference = fs::last_write_time(sync_meta, ec);
  if (ec) return std::nullopt;

  std::optional<fs::file_time_type> latest;
  // Folder links are not followed, so a link back up the tree cannot loop.
  fs::recursive_directory_iterator it(checkout, fs::directory_options::skip_permission_denied, ec);
  // A failure to open the checkout or to advance ends the walk, keeping what was found so far.
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    fs::path ext = it->path().extension();
    // The extension test comes first, so entries of other kinds never cost a status call.
    if (ext != ".c" && ext != ".h" && ext != ".cpp") continue;
    // Entries that cannot be read are skipped rather than ending the walk.
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    auto when = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec) continue;
    if (!latest || when > *latest) latest = when;
  }
  // The checkout is stale only when its newest source file is strictly newer than the metadata;
  // equal times count as in sync.
  if (!latest || *latest <= reference) return std::nullopt;
  // The sync script's path is built from the checkout, and its existence is not checked.
  return StaleCheckout{checkout, checkout / "tools" / "sync_arduino_lib.py"};
}

}  // namespace zav::tools
