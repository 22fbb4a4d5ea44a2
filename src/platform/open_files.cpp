/*
 * Reads the soft descriptor limit through getrlimit; a failed call and an unlimited soft limit
 * both count as no limit.
 */
#include "platform/open_files.h"

#include <sys/resource.h>

#include <limits>

namespace zav::platform {

size_t open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace zav::platform
