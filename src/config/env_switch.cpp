#include "config/env_switch.h"

#include <charconv>

#include "base/unicode_trim.h"
#include "platform/environment.h"

namespace zav {

namespace {

// The value of `name` trimmed and lower-cased; nullopt when unset or not UTF-8.
std::optional<std::string> normalized_env(const std::string& name) {
  auto raw = platform::env_var(name);
  if (!raw) return std::nullopt;
  return trimmed_lower(*raw);
}

}  // namespace

bool env_switch_on(const std::string& name) { return env_tristate(name).value_or(false); }

std::optional<bool> env_tristate(const std::string& name) {
  auto v = normalized_env(name);
  if (!v) return std::nullopt;
  if (*v == "1" || *v == "on" || *v == "yes" || *v == "true") return true;
  if (*v == "0" || *v == "off" || *v == "no" || *v == "false") return false;
  return std::nullopt;
}

std::optional<uint64_t> env_positive_u64(const std::string& name) {
  auto v = normalized_env(name);
  if (!v) return std::nullopt;
  std::string_view digits = *v;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n == 0) return std::nullopt;
  return n;
}

}  // namespace zav
