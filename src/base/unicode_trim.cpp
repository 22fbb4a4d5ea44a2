/*
 * Finds Unicode white space by decoding only the UTF-8 forms such characters take: one ASCII byte,
 * 0xC2 with a second byte, or three bytes led by 0xE1..0xE3. Trimming and word splitting step over
 * such characters by that byte length, and anything that does not decode as white space, invalid
 * or truncated bytes included, counts as text.
 */
#include "base/unicode_trim.h"

#include <cstdint>

#include "base/ascii_text.h"

namespace zav {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Every Unicode white space character is at most three bytes long in UTF-8.
std::string_view::size_type white_space_length(std::string_view s, std::string_view::size_type i) {
  auto b = [&](std::string_view::size_type k) { return static_cast<uint8_t>(s[k]); };
  if (b(i) < 0x80) return is_white_space(b(i)) ? 1 : 0;
  // Among two-byte characters only U+0085 and U+00A0 are white space.
  if (b(i) == 0xC2 && i + 1 < s.size()) return (b(i + 1) == 0x85 || b(i + 1) == 0xA0) ? 2 : 0;
  if ((b(i) == 0xE1 || b(i) == 0xE2 || b(i) == 0xE3) && i + 2 < s.size()) {
    if ((b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    // Decodes the three bytes; for example E3 80 80 gives (3 << 12) | 0 | 0 = U+3000.
    char32_t c = (char32_t(b(i) & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | char32_t(b(i + 2) & 0x3F);
    return is_white_space(c) ? 3 : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::string_view::size_type start = 0;
  while (start < text.size()) {
    auto n = white_space_length(text, start);
    if (n == 0) break;
    start += n;
  }
  text.remove_prefix(start);
  // From the end: step back over one character at a time.
  for (;;) {
    bool trimmed = false;
    // A continuation byte never counts as the start of white space, so trying lengths 1 to 3 finds
    // the one character that ends the text: a trailing E3 80 80 matches only at length 3.
    for (std::string_view::size_type len = 1; len <= 3 && len <= text.size(); ++len) {
      auto at = text.size() - len;
      if (white_space_length(text, at) == len) {
        text.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  return text;
}

std::string_view take_unicode_word(std::string_view& text) {
  std::string_view::size_type start = 0;
  for (std::string_view::size_type n; start < text.size() && (n = white_space_length(text, start)) > 0;) start += n;
  std::string_view::size_type end = start;
  while (end < text.size() && white_space_length(text, end) == 0) ++end;
  std::string_view word = text.substr(start, end - start);
  // `text` keeps the white space after the word; the next call skips it first.
  text.remove_prefix(end);
  return word;
}

std::string trimmed_lower(std::string_view text) { return ascii_lower(trim_unicode_whitespace(text)); }

}  // namespace zav
