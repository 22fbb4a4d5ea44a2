#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/environment.h"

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

Result<fs::path> private_temp_dir() {
  // Also under TMPDIR: it may be shared and writable by all, like /tmp.
  fs::path dir = system_temp_dir() / ("zav-" + std::to_string(::getuid()));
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

}  // namespace zav::platform
