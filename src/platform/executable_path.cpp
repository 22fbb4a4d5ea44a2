// The running executable's path, from /proc/self/exe.
#include "platform/executable_path.h"

#include <system_error>

namespace zav::platform {

Result<std::filesystem::path> reported_exe_path() {
  std::error_code ec;
  // The kernel's link to the running executable; a failure's message becomes the error text.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(ec.message());
  return path;
}

Result<std::filesystem::path> current_exe_path() {
  auto reported = reported_exe_path();
  if (!reported) return reported;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(*reported, ec);
  // A failed resolution gives the reported path, not an error.
  if (ec) return reported;
  return canonical;
}

}  // namespace zav::platform
