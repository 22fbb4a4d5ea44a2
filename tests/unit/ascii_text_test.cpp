/*
 * Table tests for two ASCII-only text helpers, one that lowers letters and one that checks text is
 * made only of digits.
 */
#include "base/ascii_text.h"

#include <gtest/gtest.h>

namespace zav {
namespace {

TEST(AsciiLower, LowersOnlyTheAsciiLetters) {
  struct Case {
    std::string text;
    std::string lowered;
  };
  // The punctuation cases sit just outside the A–Z and a–z ranges. Bytes above ASCII pass through
  // unchanged, while the ASCII letter beside them is still lowered.
  for (const Case& c : {Case{"LocalHost", "localhost"}, Case{"HTTP://", "http://"}, Case{"", ""},
                        Case{"@[`{", "@[`{"}, Case{"\xc3\x84-Z", "\xc3\x84-z"}, Case{"\xff" "A", "\xff" "a"}}) {
    EXPECT_EQ(ascii_lower(c.text), c.lowered) << c.text;
  }
}

TEST(AllAsciiDigits, RefusesEmptyTextSignsAndOtherScriptsDigits) {
  struct Case {
    std::string text;
    bool digits;
  };
  // A sign, a space, a letter or an empty string each makes the answer false.
  for (const Case& c : {Case{"0", true}, Case{"8080", true}, Case{"", false}, Case{"+1", false},
                        Case{"12a", false}, Case{" 1", false}, Case{"\xd9\xa1", false} /* Arabic-Indic one */}) {
    EXPECT_EQ(all_ascii_digits(c.text), c.digits) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace zav
