#pragma once
// What a command handler hands back to the dispatch: success, an error (the
// dispatch runs the hooks, then prints "error: {}" and exits 1), or an order to
// end the process at once with a code (no hooks, no "error: " line).

#include <optional>
#include <string>

#include "base/error.h"

namespace zav {

class CommandOutcome {
 public:
  CommandOutcome() = default;
  CommandOutcome(Status status) {
    if (!status.ok()) error_ = std::move(status).error();
  }
  CommandOutcome(Error error) : error_(std::move(error)) {}

  static CommandOutcome success() { return {}; }
  static CommandOutcome exit_process(int code) {
    CommandOutcome o;
    o.exit_code_ = code;
    return o;
  }

  bool ends_process() const { return exit_code_.has_value(); }
  int exit_code() const { return *exit_code_; }
  bool ok() const { return !error_ && !exit_code_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  std::optional<Error> error_;
  std::optional<int> exit_code_;
};

// The error of a handler whose subsystem is not in this build yet.
inline Error not_available_yet(const std::string& command) {
  return Error(command + " is not available in this build yet");
}

}  // namespace zav
