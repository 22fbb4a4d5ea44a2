#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"

namespace zav::platform {
namespace fs = std::filesystem;

std::optional<fs::path> profile_dir() {
  if (auto home = env_var("HOME"); home && !home->empty()) return fs::path(*home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> local_app_data_dir() {
  if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = profile_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> documents_dir() {
  if (auto home = profile_dir()) return *home / "Documents";
  return std::nullopt;
}

fs::path system_temp_dir() {
  if (auto tmp = env_var("TMPDIR"); tmp && !tmp->empty()) return fs::path(*tmp);
  return fs::path("/tmp");
}

std::optional<fs::path> cache_dir() {
  if (auto xdg = env_var("XDG_CACHE_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
    return fs::path(*xdg);
  if (auto home = profile_dir()) return *home / ".cache";
  return std::nullopt;
}

namespace {

// `dir`, created 0700 when missing, provided it is a folder of this user that
// nobody else can enter.
Result<fs::path> private_folder_at(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Error(std::string("could not create ") + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  // lstat: a link planted at this name must not redirect our files.
  if (::lstat(dir.c_str(), &st) != 0)
    return Error(std::string("could not examine ") + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return Error(dir.string() + " is not a private folder of the current user");
  return dir;
}

}  // namespace

Result<fs::path> private_temp_dir() {
  // Also under TMPDIR: it may be shared and writable by all, like /tmp.
  fs::path shared = system_temp_dir() / ("zav-" + std::to_string(::getuid()));
  auto own = private_folder_at(shared);
  if (own) return own;
  // Someone else took our name there: the work goes on in the user's own
  // cache folder, never in theirs. Each call chooses alike, so a build and
  // the debugger's search for what it built find the same folder.
  if (auto cache = cache_dir()) {
    fs::path fallback = *cache / "zav" / "tmp";
    if (create_private_folders(fallback.parent_path()))
      if (auto folder = private_folder_at(fallback)) return folder;
  }
  return own;
}

}  // namespace zav::platform
