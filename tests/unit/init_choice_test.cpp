// The answer to init's board prompt.
#include <gtest/gtest.h>

#include "commands/init.h"

namespace zav {
namespace {

TEST(InitBoardChoice, AnswersToThePrompt) {
  const std::pair<const char*, size_t> cases[] = {
      {"", 0},   {"x", 0},   {"0", 0},   {"-1", 0}, {"1", 0},  {" 2 \n", 1},
      {"+3", 2}, {"7", 2},   {"3x", 0},  {"99999999999999999999999", 0}};
  // With three boards, "1" gives 0, " 2 \n" gives 1 once trimmed, and "+3" and "7" both give 2;
  // every other answer gives 0.
  for (auto [answer, index] : cases) EXPECT_EQ(chosen_board_index(answer, 3), index) << '"' << answer << '"';
}

}  // namespace
}  // namespace zav
