/*
 * Reads environment values as switches and positive numbers. Each reader first trims the value
 * through trimmed_env. Switches are matched case-insensitively against fixed ASCII words, and
 * numbers must be plain decimal digits. env_switch_on is env_tristate with both unset and
 * unrecognised values read as off.
 */
#include "config/env_switch.h"

#include <charconv>

#include "base/unicode_trim.h"
#include "platform/environment.h"

namespace zav {

namespace {

// The value of `name` trimmed, read in place; nullopt when unset or not UTF-8.
std::optional<std::string_view> trimmed_env(const std::string& name) {
  auto raw = platform::env_var_view(name);
  if (!raw) return std::nullopt;
  return trim_unicode_whitespace(*raw);
}

// `word` is lower-case ASCII; the value matches it in any case.
bool is_word(std::string_view value, std::string_view word) {
  // The length check comes first, so word[i] below stays in range.
  if (value.size() != word.size()) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Only ASCII capitals are folded; every other byte must match exactly.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

bool env_switch_on(const std::string& name) { return env_tristate(name).value_or(false); }

std::optional<bool> env_tristate(const std::string& name) {
  auto v = trimmed_env(name);
  if (!v) return std::nullopt;
  for (std::string_view word : {"1", "on", "yes", "true"})
    if (is_word(*v, word)) return true;
  for (std::string_view word : {"0", "off", "no", "false"})
    if (is_word(*v, word)) return false;
  return std::nullopt;
}

std::optional<uint64_t> env_positive_u64(const std::string& name) {
  auto v = trimmed_env(name);
  if (!v) return std::nullopt;
  std::string_view digits = *v;
  // A lone "+" becomes empty and yields nullopt. A '-' sign, trailing text, or a value past uint64
  // range fails from_chars or the end check.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n == 0) return std::nullopt;
  return n;
}

}  // namespace zav
