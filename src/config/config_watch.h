#pragma once
// One value read from the configuration at every use, without loading the
// file again while the kernel's notes on its folder show no change to it.
// A call gives what the same read of a fresh `load_config` would give.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "config/config.h"
#include "platform/folder_watch.h"

namespace zav {

class WatchedConfigValue {
 public:
  explicit WatchedConfigValue(std::function<bool(const Result<Config>&)> read) : read_(std::move(read)) {}
  bool value();

 private:
  std::function<bool(const Result<Config>&)> read_;
  std::mutex mutex_;
  std::filesystem::path path_;  // the config.json the watch is for
  // What `path_` was made from: it is made again only when one of them changes.
  std::optional<std::string> config_dir_var_, home_var_;
  bool path_made_ = false;
  std::unique_ptr<platform::FolderWatch> watch_;
  std::optional<bool> cached_;
  std::chrono::steady_clock::time_point next_open_{};  // after a folder that could not be watched
};

}  // namespace zav
