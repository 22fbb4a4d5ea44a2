#pragma once
// A process that ran and is gone: a real child, killed with SIGKILL and
// reaped, for files that name their writer (the update lock, a save's
// temporary sibling).

#include <sys/types.h>

#include <chrono>

#include "platform/process_stamp.h"

namespace zav::test {

// The stamp (id and start time) that the child had while it ran.
platform::ProcessStamp ended_process_stamp();

// Whether `pid` is gone within `limit`, or has ended and waits only for
// whoever adopted it to reap it.
bool process_ends_within(pid_t pid, std::chrono::milliseconds limit);

}  // namespace zav::test
