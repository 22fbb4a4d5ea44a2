/*
 * Two routes lead to the same "zav: fatal error:" report and status 101. `run_guarded` catches
 * whatever escapes its body and returns. The terminate handler flushes stdout, writes to stderr
 * and ends the process at once with `_Exit`.
 */
#include "main/fatal_guard.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace zav {
namespace {

std::string describe_current_exception() {
  try {
    // Rethrows the current exception only to read its message.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

[[noreturn]] void on_terminate() {
  std::string what = std::current_exception() ? describe_current_exception() : "the program was terminated";
  std::fflush(stdout);
  std::fprintf(stderr, "zav: fatal error: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

}  // namespace

int run_guarded(const std::function<int()>& body, std::ostream& err) {
  try {
    return body();
  } catch (...) {
    err << "zav: fatal error: " << describe_current_exception() << "\n" << std::flush;
    return kFatalExitStatus;
  }
}

void install_fatal_terminate_handler() { std::set_terminate(on_terminate); }

}  // namespace zav
