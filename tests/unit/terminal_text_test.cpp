// Texts from outside shown on a terminal: every control character but line
// feed and tab shows as "\x" and its code, C0, DEL and C1 alike, and so does
// each byte that is not well-formed UTF-8; everything else is kept.
#include "base/terminal_text.h"

#include <gtest/gtest.h>

namespace zav {
namespace {

TEST(TerminalText, ControlsAndStrayBytesAreShown) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text, line feeds and tabs", "a\tb\nc — é ✓ 🚀 \\x1b", "a\tb\nc — é ✓ 🚀 \\x1b"},
      {"ESC ] 52 ending in BEL", "\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07"},
      {"ESC [ 2J", "\x1b[2J", "\\x1b[2J"},
      {"carriage return, NUL, backspace, unit separator", std::string("\r\0\b\x1f", 4), "\\x0d\\x00\\x08\\x1f"},
      {"DEL", "a\x7f" "b", "a\\x7fb"},
      {"C1: U+0080, NEL, CSI, U+009F", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "\\x80\\x85\\x9b\\x9f"},
      {"the first characters past C1", "\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
      {"a lone 0x9b", "\x9b" "2J", "\\x9b2J"},
      {"a sequence cut short, an overlong one, 0xff", "\xe2\x80" "x\xc0\xaf\xff", "\\xe2\\x80x\\xc0\\xaf\\xff"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(visible_controls(c.text), c.shown);
  }
}

}  // namespace
}  // namespace zav
