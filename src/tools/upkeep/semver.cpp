// Version texts of releases and their order.
#include "tools/upkeep/semver.h"

#include <charconv>

#include "base/unicode_trim.h"

namespace zav::tools {
namespace {

// Drops at most one leading "+", then from_chars must take every remaining character as decimal
// digits. So "+7" gives 7, while "", "++7", "7a", "-1" and values past uint64 give none.
std::optional<uint64_t> parse_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<VersionTriple> parse_semver(std::string_view text) {
  text = trim_unicode_whitespace(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  VersionTriple triple{};
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto part = parse_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    triple[i] = *part;
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return triple;
}

bool is_newer(std::string_view candidate, std::string_view base) {
  auto a = parse_semver(candidate);
  auto b = parse_semver(base);
  // Arrays compare part by part from the major number down, so 1.10.0 is newer than 1.9.9.
  return a && b && *a > *b;
}

}  // namespace zav::tools
