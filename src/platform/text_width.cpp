/*
 * Counts the terminal columns of UTF-8 text. decode reads each sequence by hand,
 * char_display_width asks wcwidth under the shared C.UTF-8 locale, and display_width adds up the
 * widths.
 */
#include "platform/text_width.h"

#include <wchar.h>

#include "platform/utf8_locale.h"

namespace zav::platform {
namespace {

// The code point at `at` and its length in bytes, or nothing valid (length 0).
char32_t decode(std::string_view text, size_t at, size_t& length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  // Continuation bytes and the leads 0xC0 and 0xC1 get length 0, so they count as invalid.
  length = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return length = 0, 0;
  if (length == 1) return lead;
  // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. For
  // example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return length = 0, 0;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return c;
}

}  // namespace

int char_display_width(char32_t c) {
  if (c < 0x20 || c == 0x7F) return 0;
  if (c < 0x7F) return 1;
  locale_t locale = utf8_locale();
  // Without the locale, every non-ASCII code point counts as one column.
  if (locale == static_cast<locale_t>(nullptr)) return 1;
  locale_t previous = ::uselocale(locale);
  int width = ::wcwidth(static_cast<wchar_t>(c));
  ::uselocale(previous);
  // wcwidth gives -1 for a non-printable character, and that counts as 0 here.
  return width < 0 ? 0 : width;
}

size_t display_width(std::string_view text) {
  size_t width = 0;
  for (size_t at = 0; at < text.size();) {
    size_t length = 0;
    char32_t c = decode(text, at, length);
    if (length == 0) {
      width += 1;
      at += 1;
      continue;
    }
    width += static_cast<size_t>(char_display_width(c));
    at += length;
  }
  return width;
}

}  // namespace zav::platform
