/*
 * Checks the reader for GDB's machine-interface output. read_mi_line folds each line into one
 * MiResponse and reports the line's kind, filling in the result class, a JSON object of results
 * and the console text. check_mi_error, the mi_get_string helpers and mi_quote then work on what
 * it built, or on text to be sent to GDB. The fold helper and the capture test feed lines in order
 * into a shared answer, so stream text gathers across lines until a result record arrives. The
 * nesting tests check that a line deeper than kMaxMiNesting is refused and leaves the answer's
 * console text, class and results as they were.
 */
#include "tools/debug/gdb_mi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/zav_bench.h"

namespace zav::tools {
namespace {
using nlohmann::json;

// Feeds every line into one answer in order, so later lines add to or overwrite what earlier ones
// set; the kind each line returns is dropped.
MiResponse fold(std::initializer_list<std::string_view> lines) {
  MiResponse answer;
  for (auto line : lines) read_mi_line(line, answer);
  return answer;
}

// The text after '^' up to the first comma is the class, and the name=value pairs become a JSON
// object; the expected objects compare by content, so the order of names in the line does not
// matter.
TEST(GdbMi, ResultRecordsBecomeClassAndResults) {
  struct Case {
    std::string line;
    std::string result_class;
    json results;
  } cases[] = {
      {R"(^done,bkpt={number="1",func="main"})", "done", {{"bkpt", {{"func", "main"}, {"number", "1"}}}}},
      {"^done", "done", json::object()},
      {"^done,bare", "done", {{"bare", nullptr}}},
      {"^running", "running", json::object()},
      {R"(^error,msg="No symbol \"nope\" in current context.")", "error",
       {{"msg", "No symbol \"nope\" in current context."}}},
      {R"(^done,a="1",a="2")", "done", {{"a", "2"}}},  // a repeated name keeps the last value
      {R"(^done,="x",b="y")", "done", {{"b", "y"}}},    // an empty name is dropped
      {R"(^done,list=[],tuple={})", "done", {{"list", json::array()}, {"tuple", json::object()}}},
      {R"(^done,stack=[frame={level="0"},frame={level="1"}])", "done",
       {{"stack", json::array({{{"level", "0"}}, {{"level", "1"}}})}}},
      {R"(^done,names=["r0","","pc"])", "done", {{"names", {"r0", "", "pc"}}}},
      {R"(^done,v=7)", "done", {{"v", nullptr}}},  // a value of no known kind is null
      {"^done,l=[\"a\",", "done", {{"l", {"a", nullptr}}}},  // a trailing comma adds a null
  };
  for (const auto& c : cases) {
    MiResponse answer = fold({c.line});
    EXPECT_EQ(answer.result_class, c.result_class) << c.line;
    EXPECT_EQ(answer.results, c.results) << c.line;
  }
}

// end is the position just past the string, counting the opening quote as 0: "abc\n" spans seven
// characters, so pos ends at 7, and an unterminated string leaves pos at the text's size, 13 for
// "unterminated.
TEST(GdbMi, CStringEscapes) {
  struct Case {
    std::string text;
    std::string value;
    size_t end;
  } cases[] = {
      {R"("abc\n")", "abc\n", 7},
      {R"("tab\there")", "tab\there", 11},
      {R"("crlf\r\n")", "crlf\r\n", 10},
      {R"("q\"uote" rest)", "q\"uote", 9},
      {R"("back\\slash")", "back\\slash", 13},
      {R"("\302")", "302", 6},  // octal escapes are not decoded
      {R"("unterminated)", "unterminated", 13},
      {"\"end\\", "end", 5},  // a backslash at the very end is dropped
      {"\"\xff\"", "\xEF\xBF\xBD", 3},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(parse_mi_cstring(c.text, pos), c.value) << c.text;
    EXPECT_EQ(pos, c.end) << c.text;
  }
}

// Console, target and log stream lines all append to the same console text in arrival order with
// nothing put between them; the '&' line carries no quotes and is taken as it stands.
TEST(GdbMi, StreamRecordsConcatenateInOrder) {
  MiResponse answer = fold({R"(~"abc\n")", R"(@"def")", "&raw text", R"(^done)"});
  EXPECT_EQ(answer.console, "abc\ndefraw text");
}

// Trailing line-end characters do not change the kind, so "(gdb)\r\n" is still a prompt and a lone
// "\r" is empty; async notifications and unparsable text both come back as other.
TEST(GdbMi, LineKinds) {
  struct Case {
    std::string line;
    MiLine kind;
  } cases[] = {
      {"(gdb) ", MiLine::prompt},     {"(gdb)\r\n", MiLine::prompt}, {"", MiLine::empty},
      {"\r", MiLine::empty},          {"~\"x\"", MiLine::stream},    {"^done", MiLine::result},
      {"*running,thread-id=\"all\"", MiLine::running},
      {"*stopped,reason=\"breakpoint-hit\"", MiLine::stopped},
      {"=thread-group-added,id=\"i1\"", MiLine::other},
      {"garbage from gdb", MiLine::other},
  };
  for (const auto& c : cases) {
    MiResponse answer;
    EXPECT_EQ(read_mi_line(c.line, answer), c.kind) << c.line;
  }
}

// A class other than error gives the results object; an error gives its msg, kept even when empty,
// while a missing msg or one that is a tuple falls back to the generic message.
TEST(GdbMi, CheckMiError) {
  EXPECT_EQ(check_mi_error(fold({R"(^done,value="3")"})).value(), json({{"value", "3"}}));
  EXPECT_EQ(check_mi_error(fold({R"(^error,msg="Selected thread is running.")"})).error().message(),
            "Selected thread is running.");
  EXPECT_EQ(check_mi_error(fold({R"(^error,msg="")"})).error().message(), "");
  EXPECT_EQ(check_mi_error(fold({"^error"})).error().message(), "GDB reported an error");
  EXPECT_EQ(check_mi_error(fold({R"(^error,msg={})"})).error().message(), "GDB reported an error");
}

// mi_get_string gives null for an absent key, a non-string value or a container that is not an
// object; mi_get_string_either falls back to the second key only when the first gives null.
TEST(GdbMi, FieldLookups) {
  json frame = {{"file", nullptr}, {"fullname", "/src/fw.c"}, {"func", "main"}};
  EXPECT_EQ(mi_get_string(frame, "func"), "main");
  EXPECT_TRUE(mi_get_string(frame, "absent").is_null());
  EXPECT_TRUE(mi_get_string(json::array({1}), "func").is_null());
  EXPECT_EQ(mi_get_string_either(frame, "file", "fullname"), "/src/fw.c");
  EXPECT_EQ(mi_get_string_either(frame, "func", "fullname"), "main");
  EXPECT_TRUE(mi_get_string_either(frame, "x", "y").is_null());
}

// Every result is wrapped in double quotes; a quote or backslash gets a backslash, newline, return
// and tab use letter escapes, and other control bytes become three octal digits, so 0x01 is \001
// and 0x7f is \177.
TEST(GdbMi, QuoteMakesOneParameter) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"&buf", R"("&buf")"},
      {"C:/proj/fw.elf", R"("C:/proj/fw.elf")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"line\nnext\r\t", R"("line\nnext\r\t")"},
      {std::string("\x01z", 2), R"("\001z")"},
      {"\x7f", R"("\177")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(mi_quote(c.text), c.quoted) << c.text;
}

// Every result record GDB wrote in a real session against the emulated STM32
// reads back, and the values the debugger uses are where it expects them.
TEST(GdbMi, RealGdbCapture) {
  // Each result record closes one answer, which is saved before a fresh MiResponse starts the
  // next, so the stream text before a record belongs to that record; stop notifications are
  // counted across the whole capture.
  std::ifstream in(test::fixtures_dir() / "stm32" / "gdb_mi_capture.txt");
  ASSERT_TRUE(in);
  std::vector<MiResponse> answers;
  MiResponse current;
  int stops = 0;
  for (std::string line; std::getline(in, line);) {
    MiLine kind = read_mi_line(line, current);
    if (kind == MiLine::stopped) ++stops;
    if (kind == MiLine::result) {
      answers.push_back(current);
      current = MiResponse{};
    }
  }
  ASSERT_GE(answers.size(), 20u);
  EXPECT_EQ(stops, 5);
  // Returns the value from the first answer whose results hold key, or null when none does, so a
  // missing key fails the expectations that index into it.
  auto find = [&](const std::string& key) -> json {
    for (const auto& a : answers)
      if (a.results.contains(key)) return a.results[key];
    return nullptr;
  };
  EXPECT_EQ(find("bkpt")["func"], "add_scaled");
  EXPECT_EQ(find("stack")[1]["func"], "main");
  EXPECT_EQ(find("variables")[0], json({{"arg", "1"}, {"name", "a"}, {"value", "10"}}));
  EXPECT_EQ(find("children")[2]["exp"], "label");
  EXPECT_EQ(find("memory")[0]["begin"], "0x20000000");
  EXPECT_EQ(find("register-names")[15], "pc");
  EXPECT_EQ(find("register-names")[16], "");
  EXPECT_EQ(find("register-values")[1], json({{"number", "1"}, {"value", "0x2"}}));
  EXPECT_EQ(answers.back().result_class, "exit");
}

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A tuple `levels` deep: {a={a=...{a="x"}...}}.
std::string nested_tuples(size_t levels) {
  // For 3 levels this gives {a={a={a="x"}}}: two openings, the innermost tuple, then two closings.
  return repeated("{a=", levels - 1) + "{a=\"x\"}" + repeated("}", levels - 1);
}

// Lines nested past the limit once overflowed the reader's stack; now they are
// refused and leave the answer as it was.
TEST(GdbMiNesting, DeepLinesAreRefusedNotRecursed) {
  struct Case {
    std::string name;
    std::string line;
    MiLine kind;
  } cases[] = {
      {"tuples at the limit", "^done,v=" + nested_tuples(kMaxMiNesting), MiLine::result},
      {"lists at the limit", "^done,v=" + repeated("[", kMaxMiNesting) + repeated("]", kMaxMiNesting),
       MiLine::result},
      {"tuples one past it", "^done,v=" + nested_tuples(kMaxMiNesting + 1), MiLine::too_deep},
      {"lists one past it", "^done,v=" + repeated("[", kMaxMiNesting + 1), MiLine::too_deep},
      {"10,000 unclosed tuples", "^done,v=" + repeated("{a=", 10000), MiLine::too_deep},
      {"100,000 unclosed lists", "^done,v=" + repeated("[", 100000), MiLine::too_deep},
      {"deep inside a list of results", "^done,stack=[frame=" + repeated("[", 100000), MiLine::too_deep},
  };
  // Each case starts from an answer that already holds console text, so a refused line must leave
  // that text, an empty class and empty results, while a line at the limit is taken with class
  // done.
  for (const auto& c : cases) {
    MiResponse answer = fold({R"(~"before")"});
    EXPECT_EQ(read_mi_line(c.line, answer), c.kind) << c.name;
    EXPECT_EQ(answer.console, "before") << c.name;
    if (c.kind == MiLine::too_deep) {
      EXPECT_EQ(answer.result_class, "") << c.name;
      EXPECT_EQ(answer.results, json::object()) << c.name;
    } else {
      EXPECT_EQ(answer.result_class, "done") << c.name;
    }
  }
  // Walking kMaxMiNesting - 1 steps down through a must reach the innermost tuple, which shows
  // that every level was kept; json(...) copies the child before value is assigned over it.
  MiResponse answer = fold({"^done,v=" + nested_tuples(kMaxMiNesting)});
  json value = answer.results["v"];
  for (size_t level = 1; level < kMaxMiNesting; ++level) value = json(value["a"]);
  EXPECT_EQ(value, json({{"a", "x"}}));
}

}  // namespace
}  // namespace zav::tools
