#pragma once
// Opening the program's own files so that whatever stands at their names
// cannot stall or flood us: only a regular file is ever opened for use. A
// FIFO would block the open or the read until someone else acts, a device
// can read forever or act on being opened.

#include <sys/types.h>

#include <filesystem>

#include "base/error.h"

namespace zav::platform {

enum class AtName { follow_link, refuse_link };

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_CREAT, ...) and gives the
// descriptor, close-on-exec, in blocking mode unless `flags` ask for
// O_NONBLOCK. What stands there already is
// examined first and refused unless it is a regular file; the open itself
// never waits, and the opened file is checked again. With refuse_link a link
// at the name fails as the open would (ELOOP). Errors carry the system's text,
// "Is a directory (os error 21)" for a folder, else "not a regular file (a
// FIFO)", "(a device)", "(a socket)". An open refused by a read-only file
// system, or one that would create the file in a folder we may not write, is
// of kind read_only.
Result<int> open_regular(const std::filesystem::path& path, int flags, AtName links, mode_t created = 0600);

}  // namespace zav::platform
