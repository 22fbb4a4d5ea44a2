#pragma once
// How many files, sockets and pipes the process may hold open at once.

#include <cstddef>

namespace zav::platform {

// The process's soft limit on open descriptors; the largest size_t when there is none.
size_t open_file_limit();

}  // namespace zav::platform
