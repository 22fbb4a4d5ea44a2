#pragma once
// A piece of a test run in a forked child of the test process, with a limit:
// for what a fault could make wait without end (a FIFO read as a file), or
// what needs limits of its own (a file-size limit), the test itself never
// hangs and keeps its own limits.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace zav::test {

// Runs `body` in a child and gives its answer: the exit code it returned, or
// 128 + the signal that ended it. None when it has not ended within `limit`;
// the child is then killed. Only the answer comes back: the child's test
// assertions count for nothing, so `body` tells what it saw in the code.
std::optional<int> exit_code_within(std::chrono::milliseconds limit, const std::function<int()>& body);
// The same, and `ended` is called with the child's id once it has ended but
// before it is reaped, while /proc still shows it: for what the test reads of
// the child itself, independently of what the child says.
std::optional<int> exit_code_within(std::chrono::milliseconds limit, const std::function<int()>& body,
                                    const std::function<void(pid_t)>& ended);

// The same for a body that tells what it saw as text, compared by the test
// itself. A child that ended without giving its text (it threw, or crashed)
// gives "<no text: ended with N>", N its answer as above.
std::optional<std::string> text_within(std::chrono::milliseconds limit, const std::function<std::string()>& body);

}  // namespace zav::test
