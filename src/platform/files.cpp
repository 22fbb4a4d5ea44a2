#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/process_stamp.h"

namespace zav::platform {
namespace fs = std::filesystem;

std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

bool path_metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

namespace {

FileVersion version_of(const struct stat& st) {
  return FileVersion{{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
                     static_cast<uint64_t>(st.st_size),
                     static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec)};
}

// Reads the rest of an open file, up to `limit` bytes; closes it.
Result<std::string> read_to_end(int fd, size_t limit = SIZE_MAX) {
  std::string text;
  char buffer[64 * 1024];
  while (text.size() < limit) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error error(os_error_text(errno));
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(os_error_text(errno));
  return read_to_end(fd);
}

std::optional<FileVersion> file_version(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return version_of(st);
}

Result<std::string> read_regular_file(const fs::path& path, AtName links, size_t limit) {
  auto fd = open_regular(path, O_RDONLY, links);
  if (!fd) return std::move(fd).error();
  return read_to_end(*fd, limit);
}

Result<VersionedText> read_file_versioned(const fs::path& path) {
  auto opened = open_regular(path, O_RDONLY, AtName::follow_link);
  if (!opened) return std::move(opened).error();
  int fd = *opened;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Error error(os_error_text(errno));
    ::close(fd);
    return error;
  }
  auto text = read_to_end(fd);
  if (!text) return std::move(text).error();
  return VersionedText{std::move(*text), version_of(st)};
}

namespace {

// A save killed between writing its sibling and the rename leaves the sibling
// behind, with a whole copy of the file in it (tokens included). The sibling's
// name carries its writer's stamp, "<name>.tmp.<pid>.<start>.XXXXXX"; an older
// save's "<name>.tmp.XXXXXX" does not, and counts as forgotten once it has not
// changed for this long.
constexpr auto kStaleSiblingAge = std::chrono::minutes(10);

std::string sibling_template(const fs::path& path) {
  ProcessStamp writer = current_process_stamp();
  std::string name = path.string() + ".tmp." + std::to_string(writer.pid) + ".";
  if (writer.started) name += std::to_string(*writer.started) + ".";
  return name + "XXXXXX";
}

// Whether the writer of a sibling whose name ends in `tail` (after
// "<name>.tmp.") is gone. A name that is none of ours never is.
bool writer_gone(std::string_view tail, const fs::path& sibling) {
  std::vector<std::string_view> words;
  for (size_t dot; (dot = tail.find('.')) != std::string_view::npos; tail.remove_prefix(dot + 1))
    words.push_back(tail.substr(0, dot));
  if (tail.size() != 6 || words.size() > 2) return false;
  if (words.empty()) {
    std::error_code ec;
    auto modified = fs::last_write_time(sibling, ec);
    return !ec && fs::file_time_type::clock::now() - modified >= kStaleSiblingAge;
  }
  auto writer = stamp_from_words(words[0], words.size() == 2 ? std::optional(words[1]) : std::nullopt);
  return writer && !process_runs(*writer);
}

// Whether the siblings of `path` are due a look: at this process's first save
// of it, and again once as long has passed as an unnamed sibling takes to be
// forgotten. Listing the folder at every save would cost a server that saves
// at every call more than the save itself.
bool sweep_due(const fs::path& path) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_sweep;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  auto [at, first] = last_sweep.try_emplace(path.string(), now);
  if (first) return true;
  if (now - at->second < kStaleSiblingAge) return false;
  at->second = now;
  return true;
}

// Removes the forgotten siblings of `path` that are ours: regular files of
// this user, never what a link points to.
void sweep_stale_siblings(const fs::path& path) {
  if (!sweep_due(path)) return;
  const std::string prefix = path.filename().string() + ".tmp.";
  std::error_code ec;
  fs::directory_iterator it(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (writer_gone(std::string_view(name).substr(prefix.size()), entry.path())) fs::remove(entry.path(), ec);
  }
}

// Makes the rename itself durable: the folder's entry reaches the disk.
void sync_folder_of(const fs::path& path) {
  fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status create_private_folders(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec)) return Status::success();
  if (auto parent = create_private_folders(folder.parent_path()); !parent) return parent;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Error(os_error_text(errno));
  return Status::success();
}

Result<FileVersion> replace_file_versioned(const fs::path& path, const std::string& text,
                                           Durability durability) {
  sweep_stale_siblings(path);
  std::string tmp = sibling_template(path);
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // created 0600: owner only
  if (fd < 0) return Error(os_error_text(errno));
  auto fail = [&](int errnum) {
    ::unlink(tmp.c_str());
    return Error(os_error_text(errnum));
  };
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int errnum = errno;
      ::close(fd);
      return fail(errnum);
    }
    done += static_cast<size_t>(n);
  }
  // On the disk before the rename: a power cut must never leave an empty file
  // in place of the old one.
  // Taken from the open file: the version of what we wrote, whoever renames
  // what over the path afterwards. A rename leaves it as it is.
  struct stat st {};
  bool synced = durability == Durability::unsynced || ::fsync(fd) == 0;
  if (!synced || ::fstat(fd, &st) != 0) {
    int errnum = errno;
    ::close(fd);
    return fail(errnum);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  if (durability == Durability::synced) sync_folder_of(path);
  return version_of(st);
}

Status replace_file(const fs::path& path, const std::string& text) {
  auto written = replace_file_versioned(path, text, Durability::synced);
  if (!written) return std::move(written).error();
  return Status::success();
}

// Each writer gets its own temporary sibling ("<name>.tmp.XXXXXX"): with one
// shared ".tmp" name, two processes saving at once could interleave their bytes
// in it and rename a garbled file into place.
Result<FileVersion> write_file_versioned(const fs::path& path, const std::string& text, Durability durability) {
  if (path.has_parent_path())
    if (auto created = create_private_folders(path.parent_path()); !created) return std::move(created).error();
  return replace_file_versioned(path, text, durability);
}

Status write_file_atomically(const fs::path& path, const std::string& text) {
  auto written = write_file_versioned(path, text);
  if (!written) return std::move(written).error();
  return Status::success();
}

namespace {
Error errno_error(int errnum) { return Error(std::strerror(errnum)); }
}  // namespace

Result<FileReplacement> FileReplacement::begin(const fs::path& path) {
  std::string tmp = path.string() + ".tmp.XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  return FileReplacement(path, std::move(tmp), fd);
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), fd_(other.fd_) {
  other.fd_ = -1;
  other.temporary_.clear();
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Status FileReplacement::write_at(uint64_t offset, std::string_view bytes) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return errno_error(errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error(errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::success();
}

Status FileReplacement::commit(uint64_t size, fs::perms mode) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return errno_error(errno);
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return errno_error(errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return errno_error(errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return errno_error(errno);
  temporary_.clear();
  return Status::success();
}

uint64_t modified_time_nanos(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

std::optional<int64_t> entry_modified_secs(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

}  // namespace zav::platform
