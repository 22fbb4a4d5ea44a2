/*
 * Tests check_board_text, which accepts board ids and FQBNs with colons, commas, equals signs,
 * dots and hyphens, including the empty text. It refuses line breaks, control characters, spaces,
 * path separators and a ".." part, returning an error that quotes the text.
 */
#include "tools/boards/board_text.h"

#include <gtest/gtest.h>

namespace zav::tools {
namespace {

struct BoardCase {
  std::string board;
  bool refused;
};

// gtest calls this to print a parameter, so failures show the board text quoted with its control
// characters escaped.
void PrintTo(const BoardCase& c, std::ostream* os) { *os << testing::PrintToString(c.board); }

class BoardTextTest : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardTextTest, RefusesOnlyTextsThatCouldLeaveTheirPlace) {
  const BoardCase& c = GetParam();
  auto refusal = check_board_text(c.board);
  EXPECT_EQ(!refusal.ok(), c.refused) << c.board;
  if (!refusal.ok()) {
    EXPECT_NE(refusal.error().message().find("Invalid board "), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardTextTest,
    ::testing::Values(BoardCase{"", false}, BoardCase{"uno", false}, BoardCase{"esp32dev", false},
                      BoardCase{"esp32-s3-devkitc-1", false}, BoardCase{"arduino:avr:uno", false},
                      BoardCase{"esp32:esp32:esp32:PSRAM=enabled,PartitionScheme=huge_app", false},
                      BoardCase{"STMicroelectronics:stm32:Nucleo_64", false}, BoardCase{"v1.2", false},
                      BoardCase{"esp32dev\n[env:evil]", true}, BoardCase{"uno\r", true}, BoardCase{"uno\tx", true},
                      BoardCase{std::string("uno\0x", 5), true}, BoardCase{"uno\x7f", true},
                      BoardCase{"../../etc", true}, BoardCase{"a/b", true}, BoardCase{"a\\b", true},
                      BoardCase{"arduino:avr:..", true}, BoardCase{"uno -include/etc/passwd", true}));

TEST(BoardText, ShowsTheRefusedTextWithItsControlCharactersEscaped) {
  auto refusal = check_board_text("esp32dev\nplatform = x");
  ASSERT_FALSE(refusal.ok());
  // The newline in the refused text appears as the two characters backslash and n.
  EXPECT_EQ(refusal.error().message(),
            "Invalid board \"esp32dev\\nplatform = x\" — a board id or FQBN cannot hold line breaks, control "
            "characters, spaces, path separators or \"..\"");
}

}  // namespace
}  // namespace zav::tools
