// The output pipes of a started child and the PipedChild that reads them.
#include "platform/output_pipes.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zav::platform {

Result<OutputPipes> open_output_pipes() {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Error(ErrorKind::io, std::strerror(errno));
  // When the second pipe fails, errno is saved first, because closing the first pipe's two ends
  // could overwrite it.
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return Error(ErrorKind::io, std::strerror(e));
  }
  OutputPipes pipes;
  pipes.out = PipeReader(out[0]);
  pipes.err = PipeReader(err[0]);
  // The write ends stay plain descriptors so that the spawn can duplicate them onto the child's
  // streams; close_write_ends releases them afterwards.
  pipes.out_write = out[1];
  pipes.err_write = err[1];
  return pipes;
}

void close_write_ends(OutputPipes& pipes) {
  for (int* fd : {&pipes.out_write, &pipes.err_write}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

PipedChild adopt_piped_child(pid_t pid, OutputPipes pipes) {
  close_write_ends(pipes);
  // The pidfd_open call can fail on a kernel without it; the -1 is then kept, and PipedChild falls
  // back to polling with waitid.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return PipedChild(pid, pidfd < 0 ? -1 : pidfd, std::move(pipes.out), std::move(pipes.err));
}

}  // namespace zav::platform
