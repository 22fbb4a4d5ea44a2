#pragma once
// A fault that escapes the program's own handling ends the process with exit
// status 101 and a message on standard error, never with a silent abort.

#include <functional>
#include <ostream>

namespace zav {

inline constexpr int kFatalExitStatus = 101;

// Runs `body` and returns its status; an exception that escapes it is reported
// on `err` and gives 101.
int run_guarded(const std::function<int()>& body, std::ostream& err);

// For faults outside `run_guarded` (an exception escaping another thread, a
// throw through noexcept): report and end the process with 101.
void install_fatal_terminate_handler();

}  // namespace zav
