#pragma once
// The two pipes that carry a started child's output back to us, however the
// child is started.

#include <sys/types.h>

#include "base/error.h"
#include "platform/process.h"

namespace zav::platform {

struct OutputPipes {
  PipeReader out;
  PipeReader err;
  int out_write = -1;  // the child's standard output
  int err_write = -1;  // the child's standard error
};

// Both pipes, close-on-exec; nothing is left open when the second fails.
Result<OutputPipes> open_output_pipes();

// Closes our copies of the write ends once the child holds its own (or was
// never started), so that the readers see the end of the streams.
void close_write_ends(OutputPipes& pipes);

// The started child `pid` with its output readers, and a pidfd to wait on
// when the kernel gives one.
PipedChild adopt_piped_child(pid_t pid, OutputPipes pipes);

}  // namespace zav::platform
