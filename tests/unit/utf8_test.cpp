#include "base/utf8.h"

#include <gtest/gtest.h>

namespace zav {

TEST(Utf8, ValidityAndLossyReplacement) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain ascii", true, "plain ascii"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xC3", false, "\xEF\xBF\xBD"},                           // truncated at end
      {"\xE2\x82" "x", false, "\xEF\xBF\xBD" "x"},               // one replacement for the partial sequence
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate code point
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(to_utf8_lossy(c.in), c.lossy) << c.in;
    // In place, also among long ASCII runs and with bad sequences at both ends.
    for (const std::string& around : {std::string(), std::string(37, 'x')}) {
      std::string text = c.in + around + c.in + around + c.in;
      make_utf8_lossy(text);
      EXPECT_EQ(text, c.lossy + around + c.lossy + around + c.lossy) << c.in;
    }
  }
}

TEST(Utf8, InPlaceReplacementGrowsWithinTheRoomItHas) {
  std::string text = "\xFF\xFE" + std::string(1000, 'a') + "\xE2\x82";
  text.reserve(text.size() + 16);
  const char* before = text.data();
  make_utf8_lossy(text);
  EXPECT_EQ(text, "\xEF\xBF\xBD\xEF\xBF\xBD" + std::string(1000, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(text.data(), before);
}

}  // namespace zav
