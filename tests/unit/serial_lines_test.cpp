#include "tools/boards/serial_lines.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>

namespace zav::tools {

namespace {

// One step of a board's output: bytes arriving, or a quiet read.
struct Step {
  std::string bytes;
  bool quiet = false;
};

std::vector<std::string> lines_of(const std::vector<Step>& steps, std::vector<std::string>* at_end = nullptr) {
  SerialLineSplitter splitter;
  std::vector<std::string> lines;
  for (const auto& step : steps) {
    if (step.quiet) splitter.settle();
    else splitter.feed(step.bytes);
    while (auto line = splitter.next_line()) lines.push_back(*line);
  }
  if (at_end) *at_end = splitter.finish();
  return lines;
}

// Steps in, the lines given as they come, and what finish() gives at the end.
struct LinesCase {
  const char* what;
  std::vector<Step> steps;
  std::vector<std::string> lines;
  std::vector<std::string> at_end;
};

template <size_t N>
void expect_lines(const LinesCase (&cases)[N]) {
  for (const auto& c : cases) {
    std::vector<std::string> at_end;
    EXPECT_EQ(lines_of(c.steps, &at_end), c.lines) << c.what;
    EXPECT_EQ(at_end, c.at_end) << c.what;
  }
}

}  // namespace

TEST(SerialLines, SplitsAtLineFeedsAndCarriageReturns) {
  const LinesCase cases[] = {
      {"CR LF", {{"abc\r\n"}}, {"abc"}, {}},
      {"CR LF alone", {{"\r\n"}}, {""}, {}},
      {"two CRs and LF", {{"x\r\r\n"}}, {"x"}, {}},
      {"LF only", {{"a\nb\n\n"}}, {"a", "b", ""}, {}},
      {"several lines in one read", {{"one\ntwo\nthree\n"}}, {"one", "two", "three"}, {}},
      {"line split over reads", {{"hel"}, {"lo\r"}, {"\nworld\n"}}, {"hello", "world"}, {}},
      {"no ending yet", {{"partial"}}, {}, {"partial"}},
      {"CR-only lines", {{"a\rb\rc\r"}}, {"a", "b"}, {"c"}},
      {"CR ending settles when the line goes quiet", {{"abc\r"}, {"", true}}, {"abc"}, {}},
      {"its late LF is not another line", {{"abc\r"}, {"", true}, {"\nd\n"}}, {"abc", "d"}, {}},
      {"a late CR LF after a settled CR is an empty line", {{"abc\r"}, {"", true}, {"\r\n"}}, {"abc", ""}, {}},
      {"only the LF right after a settled CR is dropped", {{"abc\r"}, {"", true}, {"\n"}, {"\n"}, {"\n"}},
       {"abc", "", ""}, {}},
      {"a settled CR followed by text, then empty lines", {{"abc\r"}, {"", true}, {"d"}, {"\n"}, {"\n"}},
       {"abc", "d", ""}, {}},
      {"CR in front of text", {{"abc\r"}, {"def\n"}}, {"abc", "def"}, {}},
      {"invalid UTF-8", {{"\xff ok\n"}}, {"\xEF\xBF\xBD ok"}, {}},
      {"pending lines and the partial one at the end", {{"x\ny"}}, {"x"}, {"y"}},
      {"CR run at the very end", {{"end\r\r"}}, {}, {"end"}},
      {"nothing at all", {}, {}, {}},
  };
  expect_lines(cases);
}

TEST(SerialLines, NextLineWaitsForAnEnding) {
  SerialLineSplitter splitter;
  splitter.feed(std::string(MAX_SERIAL_LINE, 'z'));
  EXPECT_FALSE(splitter.next_line().has_value());
  splitter.feed("\n");
  auto line = splitter.next_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, std::string(MAX_SERIAL_LINE, 'z'));
  EXPECT_TRUE(splitter.empty());
}

// A line past the bound is given as it stands, in pieces of the bound, each
// decoded as the deadline decodes what is left; a character is never split.
TEST(SerialLines, ALineLongerThanTheBoundIsGivenInPieces) {
  const size_t max = MAX_SERIAL_LINE;
  const std::string a(max, 'a');
  const std::string euro = "\xE2\x82\xAC";      // three bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
  const std::string cr(max, '\r');
  const LinesCase cases[] = {
      {"just under, no ending", {{a.substr(1)}}, {}, {a.substr(1)}},
      {"at the bound, no ending: it waits", {{a}}, {}, {a}},
      {"at the bound with its ending", {{a + "\r\n"}}, {a}, {}},
      {"at the bound, CR only: held past the bound, it ends the line as the quiet does", {{a + "\r"}, {"\nb\n"}},
       {a, "b"}, {}},
      {"just over", {{a + "b"}}, {a}, {"b"}},
      {"just over, its ending in the same read", {{a + "b\n"}}, {a, "b"}, {}},
      {"just over, one byte at a time", {{a}, {"b"}, {"\n"}}, {a, "b"}, {}},
      {"twice over and more", {{a + a + "tail\n"}}, {a, a, "tail"}, {}},
      {"a line feed right after the cut is the next line's end", {{a + "b"}, {"\nc\n"}}, {a, "b", "c"}, {}},
      {"a two-byte character across the cut", {{a.substr(1) + "\xC3\xA9!\n"}}, {a.substr(1), "\xC3\xA9!"}, {}},
      {"a three-byte character across the cut", {{a.substr(2) + euro + "\n"}}, {a.substr(2), euro}, {}},
      {"a four-byte character across the cut", {{a.substr(3) + smile + "\n"}}, {a.substr(3), smile}, {}},
      {"a four-byte character that ends at the cut", {{a.substr(4) + smile + "b\n"}}, {a.substr(4) + smile, "b"}, {}},
      {"a character whose rest has not come yet", {{a.substr(1) + "\xF0\x9F"}, {"\x98\x80\n"}},
       {a.substr(1), smile}, {}},
      {"stray continuation bytes at the cut", {{a.substr(1) + "\x80\x80\n"}},
       {a.substr(1) + "\xEF\xBF\xBD", "\xEF\xBF\xBD"}, {}},
      {"invalid bytes at the cut, as the deadline shows them", {{a.substr(1) + "\xFF\xFE"}},
       {a.substr(1) + "\xEF\xBF\xBD"}, {"\xEF\xBF\xBD"}},
      {"a CR run that keeps what is held up to the bound waits", {{"abc" + cr.substr(3)}}, {}, {"abc"}},
      {"a CR run past the bound ends its line as the quiet does", {{"abc" + cr}}, {"abc"}, {}},
      {"the line feed after such a run is its end, not a line", {{"abc" + cr}, {"\nd\n"}}, {"abc", "d"}, {}},
      {"CRs alone: an empty line each time they pass the bound", {{cr + "\r"}, {cr}, {"\r"}, {"\r\r"}},
       {"", ""}, {""}},
      {"CRs with a few other bytes among them", {{"x" + cr + "y" + cr}, {"z\n"}}, {"x", "y", "z"}, {}},
  };
  expect_lines(cases);
}

// A board that never ends its line, or sends nothing but carriage returns:
// each read is scanned once, so 16 MiB in the monitor's small reads takes a
// moment, where scanning the whole pending line or run again on every read
// would take hours; it comes out as the bound passes, in pieces of the bound
// or as empty lines, never more than one pending.
TEST(SerialLines, AnEndlessLineIsScannedOnceAsItArrives) {
  const size_t read_size = 256;
  struct Case {
    char filler;
    std::string line;  // every line given
    size_t each;       // the bytes that each line takes
  } cases[] = {
      {'A', std::string(MAX_SERIAL_LINE, 'A'), MAX_SERIAL_LINE},
      // A run is given once it passes the bound, by a whole read.
      {'\r', "", MAX_SERIAL_LINE + read_size},
  };
  for (const auto& c : cases) {
    SerialLineSplitter splitter;
    const std::string read(read_size, c.filler);
    size_t lines = 0;
    const auto started = std::chrono::steady_clock::now();
    for (size_t sent = read.size(); sent <= 16 * 1024 * 1024; sent += read.size()) {
      splitter.feed(read);
      for (auto line = splitter.next_line(); line; line = splitter.next_line(), ++lines) {
        ASSERT_EQ(*line, c.line) << "after " << sent << " bytes";
      }
      ASSERT_LE(lines * c.each, sent);
      ASSERT_LE(sent - lines * c.each, MAX_SERIAL_LINE) << "held after " << sent << " bytes";
      if (sent % (1024 * 1024) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
            << "only " << sent << " bytes read";
      }
    }
    splitter.feed("\r\nnext\n");
    EXPECT_EQ(splitter.next_line(), c.line);
    EXPECT_EQ(splitter.next_line(), "next");
    EXPECT_EQ(lines + 1, (16u * 1024 * 1024 + c.each - 1) / c.each) << int(c.filler);
  }
}

// The CPU time this thread has used: what a feed costs, whatever else runs.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A mebibyte of `filler` fed in reads of four bytes, each read's lines taken.
std::chrono::nanoseconds cost_of_tiny_reads(char filler) {
  const std::string read(4, filler);
  SerialLineSplitter splitter;
  const auto started = thread_cpu_time();
  size_t lines = 0;
  for (size_t sent = 0; sent < 1024 * 1024; sent += read.size()) {
    splitter.feed(read);
    while (splitter.next_line()) ++lines;
  }
  EXPECT_GT(lines, 0u);
  return thread_cpu_time() - started;
}

// Carriage returns in reads of a few bytes cost about what other bytes do: a
// run is followed from where the last read left it, never scanned again from
// its start. Measured against the same feed of other bytes in the same run,
// the cheapest of three each.
TEST(SerialLines, ARunOfCarriageReturnsInTinyReadsCostsAboutWhatOtherBytesDo) {
  auto carriage_returns = std::chrono::nanoseconds::max();
  auto other_bytes = std::chrono::nanoseconds::max();
  for (int round = 0; round < 3; ++round) {
    carriage_returns = std::min(carriage_returns, cost_of_tiny_reads('\r'));
    other_bytes = std::min(other_bytes, cost_of_tiny_reads('A'));
  }
  EXPECT_LT(carriage_returns, 10 * other_bytes)
      << "carriage returns " << carriage_returns.count() / 1000 << " us, other bytes " << other_bytes.count() / 1000
      << " us";
}

}  // namespace zav::tools
