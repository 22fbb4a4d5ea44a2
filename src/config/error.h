#pragma once
// Errors as values: a message with optional context layered on top. Only the
// outermost message is ever shown to the user; the causes stay for tests and logs.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zav {

class Error {
 public:
  explicit Error(std::string message) { layers_.push_back(std::move(message)); }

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

  // The outermost message: what a command prints after "error: ".
  const std::string& message() const { return layers_.back(); }
  // The innermost message: the original cause.
  const std::string& root_cause() const { return layers_.front(); }
  // Every layer, outermost first.
  std::vector<std::string> chain() const { return {layers_.rbegin(), layers_.rend()}; }

 private:
  std::vector<std::string> layers_;  // innermost first
};

// A value or an error. Small on purpose: the project only needs these operations.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

// Success or an error, with nothing to carry on success.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}
  static Status success() { return {}; }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

}  // namespace zav
