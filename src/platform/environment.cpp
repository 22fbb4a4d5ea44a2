/*
 * Reads environment variables through getenv. A value that is not valid UTF-8 is treated as
 * absent, and env_var copies the view that env_var_view returns. env_var_is compares raw bytes
 * without that check, and set_env_var overwrites any existing value.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "base/utf8.h"

namespace zav::platform {

std::optional<std::string> env_var(const std::string& name) {
  auto value = env_var_view(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string_view> env_var_view(const std::string& name) {
  const char* raw = std::getenv(name.c_str());
  if (raw == nullptr) return std::nullopt;
  std::string_view value(raw);
  if (!is_valid_utf8(value)) return std::nullopt;
  return value;
}

bool env_var_is(const char* name, const std::optional<std::string>& bytes) {
  const char* raw = std::getenv(name);
  // Both absent is a match; only one absent is not.
  if (raw == nullptr || !bytes) return raw == nullptr && !bytes;
  return *bytes == raw;
}

void set_env_var(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env_var(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace zav::platform
