// A configuration value loaded again only when config.json may have changed.
#include "config/config_watch.h"

#include "platform/environment.h"

namespace zav {

bool WatchedConfigValue::value() {
  std::lock_guard lock(mutex_);
  if (!path_made_ || !platform::env_var_is("ZAV_CONFIG_DIR", config_dir_var_) ||
      !platform::env_var_is("HOME", home_var_)) {
    config_dir_var_ = platform::env_var("ZAV_CONFIG_DIR");
    home_var_ = platform::env_var("HOME");
    path_made_ = true;
    std::filesystem::path path = config_path();
    if (path != path_) {
      path_ = path;
      watch_.reset();
      cached_.reset();
      next_open_ = {};
    }
  }
  if (watch_ && cached_ && !watch_->may_have_changed(path_.filename().native())) return *cached_;
  cached_.reset();
  if (watch_ && watch_->lost()) watch_.reset();
  if (!watch_ && std::chrono::steady_clock::now() >= next_open_) {
    // Opened before the load, so that a change during the load shows next time.
    std::filesystem::path folder = path_.parent_path();
    auto opened = platform::FolderWatch::open(folder.empty() ? std::filesystem::path(".") : folder);
    if (opened) {
      watch_ = std::move(*opened);
    } else {
      // Until the folder exists every use loads; trying again costs more than the load.
      next_open_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
  }
  bool answer = read_(load_config());
  // A link, or a file with other names, can change without a note here; a
  // relative path names another file once the working folder changes.
  if (watch_ && path_.is_absolute() && platform::changes_show_in_folder(path_)) cached_ = answer;
  return answer;
}

}  // namespace zav
