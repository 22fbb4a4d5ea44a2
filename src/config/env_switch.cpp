#include "config/env_switch.h"

#include <charconv>

#include "platform/environment.h"

namespace zav {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::optional<std::string> normalized_env(const std::string& name) {
  auto raw = platform::env_var(name);
  if (!raw) return std::nullopt;
  std::string v = trim(*raw);
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return v;
}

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
