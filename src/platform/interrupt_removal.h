#pragma once
// Files that must not outlive a process ended by Ctrl+C or SIGTERM, which end
// it by their default action. While a RemovedOnInterrupt lives, either signal
// first removes its file and then acts as it did before (ends the process by
// the default action, or passes the signal on to the running tools first), so
// the exit looks as it would without it. A signal the process was started to
// ignore stays ignored.

#include <filesystem>

namespace zav::platform {

class RemovedOnInterrupt {
 public:
  explicit RemovedOnInterrupt(const std::filesystem::path& path);
  ~RemovedOnInterrupt();
  RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
  RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;

 private:
  int slot_ = -1;  // none when every slot was taken: the file is not guarded
};

}  // namespace zav::platform
