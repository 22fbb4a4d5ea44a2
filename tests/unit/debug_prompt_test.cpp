/*
 * Checks the debug prompt's pure helpers: splitting a typed line into a lower-cased command word
 * and its argument, reading a number with a fallback, the fixed help text, and printing a result
 * as JSON. Each test runs table rows through one helper and compares the exact output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commands/debug.h"

namespace zav {
namespace {

// Only a space ends the word, so a tab stays inside it. The word is lower-cased by Unicode rules,
// and a byte that is not UTF-8 passes through. The argument loses its leading and trailing spaces
// but keeps inner runs of spaces.
TEST(DebugPrompt, SplitsWordAndArgument) {
  struct Case {
    std::string line;
    std::string word;
    std::string argument;
  } cases[] = {
      {"BT", "bt", ""},
      {"Bt", "bt", ""},
      {"vars 1 2", "vars", "1 2"},
      {"mem &buf   16", "mem", "&buf   16"},
      {"step Into", "step", "Into"},
      {"FROB", "frob", ""},
      {"info extra words", "info", "extra words"},
      {"eval  a + b ", "eval", "a + b"},
      {"gdb\tinfo", "gdb\tinfo", ""},  // only a space separates
      {"FRÖB", "fröb", ""},            // lower case beyond ASCII
      {"ÉVAL x", "éval", "x"},
      {"BREA\u212A main", "break", "main"},  // the Kelvin sign's lower case is k
      {"Q\xC3", "q\xC3", ""},                // a byte that is not UTF-8 stays
  };
  for (const auto& c : cases) {
    DebugPromptLine line = split_prompt_line(c.line);
    EXPECT_EQ(line.word, c.word) << c.line;
    EXPECT_EQ(line.argument, c.argument) << c.line;
  }
}

// Any text that is not a whole decimal int64 gets the fallback 64. That includes a second sign, a
// leading space, or "9223372036854775808", which is one past INT64_MAX. A single sign and leading
// zeros are accepted, so "007" reads as 7.
TEST(DebugPrompt, NumbersFallBackWhenUnreadable) {
  struct Case {
    std::string text;
    int64_t value;
  } cases[] = {
      {"", 64},   {"x", 64},   {"1 2", 64}, {"-1", -1}, {"+7", 7}, {"+", 64}, {"-", 64}, {"+-1", 64},
      {"9223372036854775807", INT64_MAX},   {"9223372036854775808", 64}, {"-9223372036854775808", INT64_MIN},
      {"007", 7}, {" 5", 64},
  };
  for (const auto& c : cases) EXPECT_EQ(prompt_number(c.text, 64), c.value) << c.text;
}

TEST(DebugPrompt, HelpTextHasFifteenAlignedLines) {
  std::string help = debug_help_text();
  EXPECT_TRUE(help.starts_with("commands:\n  info                    session + current frame\n"));
  EXPECT_NE(help.find("\n  step [over|into|out]    step the target\n"), std::string::npos);
  EXPECT_TRUE(help.ends_with("  quit / stop             end the session and exit\n"));
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 15);
}

TEST(DebugPrompt, ResultsArePrettyWithSortedKeys) {
  std::ostringstream out;
  print_debug_result(nlohmann::json{{"value", "3"}, {"expression", "x"}}, out);
  // The keys come out sorted, so "expression" prints before "value" even though it was given
  // second. The output uses a two-space indent and ends with a newline.
  EXPECT_EQ(out.str(), "{\n  \"expression\": \"x\",\n  \"value\": \"3\"\n}\n");
}

}  // namespace
}  // namespace zav
