#include "platform/browser.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/process.h"

namespace zav::platform {

Status open_browser(const std::string& url) {
  auto started = start_detached({"xdg-open", url}, "/dev/null", true);
  if (!started) return std::move(started).error();
  // A long-running server opens many pages: each opener is reaped, not left a zombie.
  std::thread([pid = *started] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Status();
}

}  // namespace zav::platform
