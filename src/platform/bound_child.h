#pragma once
// Children that must not outlive this process however it ends (a debug
// server holding a probe and a port): the kernel kills them when the thread
// that started them, or this whole process, is gone, even after a SIGKILL.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace zav::platform {

// Starts `program` with `args` (args[0] included) in its own process group,
// bound to this process: standard input, output and error from the given
// descriptors (-1: the null device); no other descriptor is passed on.
// Start it from a thread that lives as long as the child should.
Result<pid_t> spawn_bound(const std::filesystem::path& program, const std::vector<std::string>& args, int stdin_fd,
                          int stdout_fd, int stderr_fd);

// As `start_piped` with an empty standard input, but bound to this process.
Result<PipedChild> start_piped_bound(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace zav::platform
