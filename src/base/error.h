#pragma once
// Errors as values. `Result<T, E>` holds a value or an error, in the manner of
// std::expected; `Error` is the house error: a message with optional context
// layered on top and a kind for the callers that branch on what went wrong.
// Only the outermost message is ever shown to the user; the causes stay for
// tests and logs. A mechanism with its own fixed error texts (the tool runner,
// a serial port, a parameter reader) uses its own error type as `E`.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zav {

// What went wrong, where a caller decides by it; most errors are `other`.
enum class ErrorKind {
  other,
  not_found,      // a file, program, port or record that is not there
  invalid_input,  // what the user or a caller gave is refused
  io,             // the system refused a read, write or call
  read_only,      // a write refused by a read-only file system or a folder we may not write
  timed_out,      // a time-limit ran out
  unavailable,    // a service or tool could not be reached or run
  unauthenticated,  // no stored sign-in, or the platform refused it for good
  offline,          // the work needs the platform and offline mode is on
};

class Error {
 public:
  explicit Error(std::string message) { layers_.push_back(std::move(message)); }
  Error(ErrorKind kind, std::string message) : kind_(kind) { layers_.push_back(std::move(message)); }

  // Puts a context message over this error ("could not write {}" over an I/O error).
  Error with_context(std::string outer) const& {
    Error copy = *this;
    copy.layers_.push_back(std::move(outer));
    return copy;
  }
  Error with_context(std::string outer) && {
    layers_.push_back(std::move(outer));
    return std::move(*this);
  }

  ErrorKind kind() const { return kind_; }
  // The outermost message: what a command prints after "error: ".
  const std::string& message() const { return layers_.back(); }
  // The innermost message: the original cause.
  const std::string& root_cause() const { return layers_.front(); }
  // Every layer, outermost first.
  std::vector<std::string> chain() const { return {layers_.rbegin(), layers_.rend()}; }

 private:
  ErrorKind kind_ = ErrorKind::other;
  std::vector<std::string> layers_;  // innermost first
};

// Builds the error side of a Result whose value and error types could be
// mistaken for each other: `return Fail(text);`.
template <class E>
struct Fail {
  E error;
  explicit Fail(E e) : error(std::move(e)) {}
};

// A value or an error.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, E> &&
                                              !std::is_same_v<std::decay_t<U>, Result>,
                                          int> = 0>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G = E, std::enable_if_t<std::is_same_v<std::decay_t<G>, E> && !std::is_same_v<T, E>, int> = 0>
  Result(G&& error) : state_(std::in_place_index<1>, std::forward<G>(error)) {}
  template <class G>
  Result(Fail<G> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> state_;
};

// Success or an error, with nothing to carry on success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G = E, std::enable_if_t<std::is_same_v<std::decay_t<G>, E>, int> = 0>
  Result(G&& error) : error_(std::forward<G>(error)) {}
  template <class G>
  Result(Fail<G> failure) : error_(std::move(failure.error)) {}
  static Result success() { return {}; }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace zav
