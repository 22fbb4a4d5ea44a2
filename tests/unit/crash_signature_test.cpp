// Extracting crash signatures and classifying them, over a corpus of ESP32
// crash outputs as they reach a serial port: plain, with CRLF line ends, with
// a serial monitor's timestamp prefix, with coloured log lines, and all at once.
#include <gtest/gtest.h>

#include <functional>

#include "support/zav_bench.h"
#include "tools/crash/crash_classify.h"
#include "tools/crash/crash_signature.h"

namespace zav::tools {
namespace {

// Fixtures are looked up by bare file name under the esp32_crashes fixture directory; the corpus
// table below gives only these names.
std::string crash_fixture(const std::string& name) {
  return test::read_file(test::fixtures_dir() / "esp32_crashes" / name);
}

// Applies `change` to every line (without its line feed) of `text`.
std::string each_line(const std::string& text, const std::function<std::string(const std::string&)>& change) {
  // The output is built piece by piece: each line goes through `change`, and the line feed is put
  // back only where the input had one.
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // A last line with no line feed runs to the end of the text and is still passed to `change`;
    // an empty middle line reaches `change` as "".
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out += change(text.substr(at, end - at));
    // The line feed is added only when one was found, so the input's ending is kept. For example,
    // "a\nb" becomes change("a") + "\n" + change("b"), and a text ending in "\n" gains no extra
    // empty line.
    if (end < text.size()) out += '\n';
    // This steps past the line feed. When `end` equals the size, `at` goes past it and the loop
    // stops; an empty text yields an empty output.
    at = end + 1;
  }
  return out;
}

std::string crlf(const std::string& text) {
  // The "\r" goes before each line feed and also onto a final unterminated line, so "x\ny" becomes
  // "x\r\ny\r".
  return each_line(text, [](const std::string& line) { return line + "\r"; });
}
std::string monitor_timestamps(const std::string& text) {
  // Every line gets the same timestamp and arrow in front, including lines that are empty.
  return each_line(text, [](const std::string& line) { return "13:05:42.118 > " + line; });
}
// The IDF logger colours its own lines; the panic handler prints plain text.
std::string coloured_log_lines(const std::string& text) {
  return each_line(text, [](const std::string& line) {
    if (line.size() > 2 && (line[0] == 'I' || line[0] == 'W' || line[0] == 'E') && line[1] == ' ' && line[2] == '(')
      return std::string(line[0] == 'E' ? "\x1b[0;31m" : "\x1b[0;32m") + line + "\x1b[0m";
    return line;
  });
}

// The name labels the transform in SCOPED_TRACE output, and `apply` rewrites a whole fixture text.
struct Transform {
  const char* name;
  std::function<std::string(const std::string&)> apply;
};

const std::vector<Transform>& transforms() {
  // The table is built once, as a function-local static. In "all three", colouring must run first,
  // because it looks at each line's first three characters; a timestamp in front would leave
  // nothing to colour. CRLF runs last, so each "\r" lands after the colour reset.
  static const std::vector<Transform> all{
      {"as printed", [](const std::string& t) { return t; }},
      {"CRLF", crlf},
      {"timestamps", monitor_timestamps},
      {"colours", coloured_log_lines},
      {"all three", [](const std::string& t) { return crlf(monitor_timestamps(coloured_log_lines(t))); }},
  };
  return all;
}

// This is the expected extraction and classification for one fixture. An empty optional means the
// extractor must leave that field empty, because the test compares the optionals whole.
struct CorpusCase {
  const char* fixture;
  const char* panic_type;
  const char* crash_class;
  double confidence;
  std::optional<int64_t> exception_cause;
  std::optional<std::string> fault_pc;
  std::optional<std::string> fault_addr;
  std::optional<int64_t> cpu;
  std::optional<std::string> abort_reason;
  size_t backtrace_size;
  std::optional<std::string> first_pc;
  size_t register_count;
  // When this is non-empty, the classifier must report exactly one alternative candidate, and it
  // must have this class.
  const char* candidate;  // "" for none
};

// Exception causes are written in decimal: the 28 here is the 0x0000001c that the register test
// reads. Every guru_meditation entry expects 21 registers, and watchdog and brownout entries
// expect no fault fields at all. The first two null_deref entries differ only in their figures:
// fault address 0x00000008 gives 0.96 with no candidate, while 0x20000004 gives 0.75 with
// heap_corruption as a candidate.
const std::vector<CorpusCase> kCorpus{
    {"load_prohibited_null.log", "guru_meditation", "null_deref", 0.96, 28, "0x400d1f3a", "0x00000008", 1, {}, 3,
     "0x400d1f37", 21, ""},
    {"store_prohibited_far.log", "guru_meditation", "null_deref", 0.75, 29, "0x400d3b52", "0x20000004", 0, {}, 5,
     "0x400d3b4f", 21, "heap_corruption"},
    {"interleaved_store_null.log", "guru_meditation", "null_deref", 0.96, 29, "0x400d4e71", "0x0000000c", 1, {}, 3,
     "0x400d4e6e", 21, ""},
    {"illegal_instruction.log", "guru_meditation", "illegal_instruction", 0.80, 0, "0x400d2a14", "0x00000000", 0, {},
     3, "0x400d2a11", 21, "bad_instruction_fetch"},
    {"instr_fetch_prohibited.log", "guru_meditation", "bad_instruction_fetch", 0.90, 20, "0x00000000", "0x00000000",
     1, {}, 4, "0x00000000", 21, "stack_overflow"},
    {"divide_by_zero.log", "guru_meditation", "divide_by_zero", 0.97, 6, "0x400d14c6", "0x00000000", 1, {}, 3,
     "0x400d14c3", 21, ""},
    {"load_store_alignment.log", "guru_meditation", "unaligned_access", 0.95, 9, "0x400d5e8f", "0x3ffc2a31", 0, {}, 4,
     "0x400d5e8c", 21, ""},
    {"load_prohibited_heap.log", "guru_meditation", "heap_corruption", 0.72, 28, "0x400e2b5d", "0x3ffce0f8", 0, {}, 4,
     "0x400e2b5a", 21, "null_deref"},
    {"stack_canary.log", "guru_meditation", "stack_overflow", 0.93, 1, "0x400d1a48", "0x00000000", 1, {}, 6,
     "0x400d1a45", 21, ""},
    {"task_watchdog.log", "idf_watchdog", "watchdog", 0.97, {}, {}, {}, {}, {}, 0, {}, 0, ""},
    {"interrupt_watchdog.log", "idf_watchdog", "watchdog", 0.97, {}, {}, {}, {}, {}, 0, {}, 0, ""},
    {"brownout.log", "brownout", "brownout", 0.96, {}, {}, {}, {}, {}, 0, {}, 0, ""},
    {"abort_called.log", "abort", "assert_failed", 0.95, {}, "0x400d8b2f", {}, 1,
     "abort() was called at PC 0x400d8b2f on core 1", 5, "0x40083d4d", 0, ""},
    {"assert_failed.log", "abort", "assert_failed", 0.95, {}, {}, {}, {},
     "assert failed: xQueueSemaphoreTake queue.c:1549 (( pxQueue ))", 5, "0x40081ea6", 0, ""},
    {"heap_corruption.log", "abort", "assert_failed", 0.95, {}, {}, {}, {},
     "assert failed: multi_heap_free multi_heap_poisoning.c:253 (head != NULL)", 7, "0x40081f6e", 0, ""},
};

// Each of the 15 fixtures goes through each of the 5 transforms, which makes 75 extractions that
// must all give the same fields. The trace names the fixture and the transform of any failure.
TEST(CrashCorpus, EveryCrashIsReadTheSameHoweverTheMonitorPrintedIt) {
  for (const CorpusCase& c : kCorpus) {
    const std::string original = crash_fixture(c.fixture);
    for (const Transform& t : transforms()) {
      SCOPED_TRACE(std::string(c.fixture) + ", " + t.name);
      CrashSignature sig = extract_crash_signature(t.apply(original));
      EXPECT_EQ(sig.panic_type, c.panic_type);
      EXPECT_EQ(sig.exception_cause, c.exception_cause);
      EXPECT_EQ(sig.fault_pc, c.fault_pc);
      EXPECT_EQ(sig.fault_addr, c.fault_addr);
      EXPECT_EQ(sig.cpu, c.cpu);
      EXPECT_EQ(sig.abort_reason, c.abort_reason);
      EXPECT_EQ(sig.backtrace.size(), c.backtrace_size);
      // The first frame is checked only when one is expected and the backtrace is not empty; a
      // size mismatch has already been reported above.
      if (c.first_pc && !sig.backtrace.empty()) {
        EXPECT_EQ(sig.backtrace.front(), *c.first_pc);
      }
      EXPECT_EQ(sig.registers.size(), c.register_count);
      // No fixture in the corpus yields a task name, under any transform.
      EXPECT_EQ(sig.task_name, std::nullopt);

      CrashClassification verdict = classify_crash(sig);
      EXPECT_STREQ(verdict.crash_class, c.crash_class);
      // EXPECT_DOUBLE_EQ allows only a few ULPs of difference, so the confidence must match the
      // table's literal.
      EXPECT_DOUBLE_EQ(verdict.confidence, c.confidence);
      // The first character of `candidate` decides the case: "" means no candidate is expected.
      if (*c.candidate) {
        // ASSERT_EQ returns from the whole test function, so a failure here also skips every
        // remaining fixture and transform.
        ASSERT_EQ(verdict.candidates.size(), 1u);
        EXPECT_STREQ(verdict.candidates[0].crash_class, c.candidate);
      } else {
        EXPECT_TRUE(verdict.candidates.empty());
      }
    }
  }
}

// One fixture is checked in detail: registers stay in printed order, and the backtrace keeps only
// the PC half of each PC:SP pair.
TEST(CrashCorpus, RegisterDumpKeepsPrintOrderAndValues) {
  CrashSignature sig = extract_crash_signature(crash_fixture("load_prohibited_null.log"));
  ASSERT_EQ(sig.registers.size(), 21u);
  std::vector<std::string> names;
  // Only the names are collected here, so the whole order can be compared in one expectation.
  for (const auto& [name, value] : sig.registers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"PC", "PS", "A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9",
                                             "A10", "A11", "A12", "A13", "A14", "A15", "SAR", "EXCCAUSE",
                                             "EXCVADDR"}));
  // Index 2 is A0, the first general register after PC and PS.
  EXPECT_EQ(sig.registers[2].second, "0x800d2c91");
  // Index 19 is EXCCAUSE; 0x0000001c is the 28 that the corpus expects as the exception cause.
  EXPECT_EQ(sig.registers[19].second, "0x0000001c");
  EXPECT_EQ(sig.backtrace, (std::vector<std::string>{"0x400d1f37", "0x400d2c8e", "0x400d6a1d"}));
}

// This case pairs a raw text with a lambda holding its own expectations, because each case checks
// different fields.
struct ExtractCase {
  const char* name;
  std::string text;
  std::function<void(const CrashSignature&)> check;
};

// Each case is traced by its name, so a failed expectation inside a lambda names its case.
void check_each(const std::vector<ExtractCase>& cases) {
  for (const ExtractCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(extract_crash_signature(c.text));
  }
}

TEST(CrashSignature, EdgeCases) {
  const std::vector<ExtractCase> cases{
      {"brownout wins over a panic in the same text",
       "Guru Meditation Error: Core  0 panic'ed (LoadProhibited)\nPC : 0x400d0001\nEXCCAUSE: 0x0000001c\n"
       "Backtrace: 0x400d0001:0x3ffb0000\nBrownout detector was triggered\n",
       [](const CrashSignature& s) {
         // The brownout line comes last in the text, yet it discards everything the panic lines
         // supplied.
         EXPECT_EQ(s.panic_type, "brownout");
         EXPECT_TRUE(s.registers.empty());
         EXPECT_TRUE(s.backtrace.empty());
         EXPECT_EQ(s.exception_cause, std::nullopt);
       }},
      {"an interrupt watchdog inside a guru meditation header is a watchdog",
       "Guru Meditation Error: Core  0 panic'ed (Interrupt wdt timeout on CPU0)\n",
       [](const CrashSignature& s) { EXPECT_EQ(s.panic_type, "idf_watchdog"); }},
      {"TWDT on the guru meditation line",
       "Guru Meditation Error: Core 1 panic'ed (TWDT)\n",
       [](const CrashSignature& s) { EXPECT_EQ(s.panic_type, "idf_watchdog"); }},
      {"TWDT on a later line is not a watchdog",
       "Guru Meditation Error: Core 1 panic'ed (LoadProhibited)\nnote: TWDT armed\n",
       [](const CrashSignature& s) { EXPECT_EQ(s.panic_type, "guru_meditation"); }},
      {"a quoted task name before watchdog", "E (100) wd: Task 'sensor poll' starved the watchdog\nTask watchdog got triggered\n",
       [](const CrashSignature& s) { EXPECT_EQ(s.task_name, "sensor poll"); }},
      {"a running task name, quoted or not",
       "Guru Meditation Error: Core 0 panic'ed (LoadProhibited)\nRunning task \"mqtt_task\"\n",
       [](const CrashSignature& s) { EXPECT_EQ(s.task_name, "mqtt_task"); }},
      {"the assertion wins over the abort line",
       "assert failed: xQueueSemaphoreTake queue.c:1545 (( pxQueue ))\nabort() was called at PC 0x40082a2e on core 0\n",
       [](const CrashSignature& s) {
         // The reason comes from the assertion line, while the PC and core below still come from
         // the abort line.
         EXPECT_EQ(s.abort_reason, "assert failed: xQueueSemaphoreTake queue.c:1545 (( pxQueue ))");
         EXPECT_EQ(s.fault_pc, "0x40082a2e");
         EXPECT_EQ(s.cpu, 0);
       }},
      {"abort without a PC", "abort() was called\n",
       [](const CrashSignature& s) {
         EXPECT_EQ(s.panic_type, "abort");
         // Without "at PC ...", the abort line gives a panic type and nothing else.
         EXPECT_EQ(s.abort_reason, std::nullopt);
         EXPECT_EQ(s.fault_pc, std::nullopt);
       }},
      {"an assertion message on the next line", "assert failed:\n  radio_init radio.c:88 (cfg)  \n",
       [](const CrashSignature& s) { EXPECT_EQ(s.abort_reason, "assert failed: radio_init radio.c:88 (cfg)"); }},
      {"a core number beyond 64 bits is left out", "abort() was called at PC 0x40082a2e on core 99999999999999999999\n",
       [](const CrashSignature& s) {
         // The core number does not fit in 64 bits, so only the CPU is left empty; the PC on the
         // same line is still read.
         EXPECT_EQ(s.cpu, std::nullopt);
         EXPECT_EQ(s.fault_pc, "0x40082a2e");
       }},
      {"first PC for the fault, last PC in the registers",
       "Guru Meditation Error: Core  0 panic'ed (LoadProhibited)\nPC : 0x40001\nPC : 0x40002\n",
       [](const CrashSignature& s) {
         // The first PC line sets the fault PC, but the register list holds one PC entry with the
         // later value, so a repeated name replaces its entry rather than adding one.
         EXPECT_EQ(s.fault_pc, "0x40001");
         ASSERT_EQ(s.registers.size(), 1u);
         EXPECT_EQ(s.registers[0], (std::pair<std::string, std::string>{"PC", "0x40002"}));
       }},
      {"lower-case guru meditation has no core",
       "guru meditation error: something\ncore 0 panic'ed\n",
       [](const CrashSignature& s) {
         // Matching the header ignores case, but the core number is read only from "Core N" on
         // that header.
         EXPECT_EQ(s.panic_type, "guru_meditation");
         EXPECT_EQ(s.cpu, std::nullopt);
       }},
      {"a decimal exception cause", "Guru Meditation Error: Core 0 panic'ed\nEXCCAUSE= 3\n",
       [](const CrashSignature& s) { EXPECT_EQ(s.exception_cause, 3); }},
      {"a corrupted backtrace keeps its PCs",
       "Guru Meditation Error: Core 0 panic'ed\nBacktrace: 0x4008a0b4:0x3ffb0e40 0x4008a2d1:0x3ffb0e60 |<-CORRUPTED\n",
       [](const CrashSignature& s) {
         // The "|<-CORRUPTED" marker does not discard the frames read before it.
         EXPECT_EQ(s.backtrace, (std::vector<std::string>{"0x4008a0b4", "0x4008a2d1"}));
       }},
      {"only the first backtrace counts",
       "abort() was called\nBacktrace: 0x1:0x2\nBacktrace: 0x3:0x4 0x5:0x6\n",
       [](const CrashSignature& s) { EXPECT_EQ(s.backtrace, (std::vector<std::string>{"0x1"})); }},
      {"plain log text", "I (10) boot: all good\n",
       [](const CrashSignature& s) {
         // Text with no crash marker gives "unknown" and an empty backtrace.
         EXPECT_EQ(s.panic_type, "unknown");
         EXPECT_TRUE(s.backtrace.empty());
       }},
  };
  check_each(cases);
}

// \s, \d and \b in their Unicode sense: what a serial monitor or an editor may
// put where the firmware printed ASCII.
TEST(CrashSignature, UnicodeWhiteSpaceDigitsAndWordBoundaries) {
  // EXCCAUSE 0x1c (28) with fault address 0 is the tail that the corpus classifies as null_deref,
  // so cases can check classification as well.
  const std::string null_deref_tail = "EXCCAUSE: 0x0000001c\nEXCVADDR: 0x00000000\n";
  const std::vector<ExtractCase> cases{
      {"a no-break space between Core and its number",
       "Guru Meditation Error: Core\u00a00 panic'ed (LoadProhibited)\n" + null_deref_tail,
       [](const CrashSignature& s) {
         // U+00A0 counts as white space between "Core" and "0".
         EXPECT_EQ(s.panic_type, "guru_meditation");
         EXPECT_EQ(s.cpu, 0);
         EXPECT_STREQ(classify_crash(s).crash_class, "null_deref");
       }},
      {"ideographic spaces between backtrace items",
       "Guru Meditation Error: Core 1 panic'ed\nBacktrace:\u30000x400d1234:0x3ffb0000\u30000x400d5678:0x3ffb0010\n",
       [](const CrashSignature& s) {
         // U+3000 separates backtrace items just like an ASCII space.
         EXPECT_EQ(s.backtrace, (std::vector<std::string>{"0x400d1234", "0x400d5678"}));
       }},
      {"vertical tabs between backtrace items",
       "Guru Meditation Error: Core 1 panic'ed\nBacktrace: 0x400d1a4a:0x3ffaf750\v0x400d1a4a:0x3ffaf770\v"
       "0x400d1a4a:0x3ffaf790\n",
       [](const CrashSignature& s) {
         // Three frames with the same PC are what the classifier must call stack_overflow here.
         EXPECT_EQ(s.backtrace.size(), 3u);
         EXPECT_STREQ(classify_crash(s).crash_class, "stack_overflow");
       }},
      {"a non-ASCII letter before PC: leaves no word boundary",
       "Guru Meditation Error: Core 0 panic'ed\n\u00e9PC : 0x40001\n",
       [](const CrashSignature& s) {
         // The letter é before "PC" is a word character, so no word boundary starts "PC", and
         // neither the fault PC nor a register is read.
         EXPECT_EQ(s.fault_pc, std::nullopt);
         EXPECT_TRUE(s.registers.empty());
       }},
      {"a no-break space before PC: is a word boundary",
       "Guru Meditation Error: Core 0 panic'ed\n\u00a0PC : 0x40001\n",
       [](const CrashSignature& s) { EXPECT_EQ(s.fault_pc, "0x40001"); }},
      {"a superscript two before PC: is a number but no word character",
       "Guru Meditation Error: Core 0 panic'ed\n\u00b2PC : 0x40001\n",
       [](const CrashSignature& s) {
         // The superscript two is a number in Unicode terms but not a word character, so a
         // boundary stands before "PC" and both the fault PC and the register are read.
         EXPECT_EQ(s.fault_pc, "0x40001");
         EXPECT_EQ(s.registers, (std::vector<std::pair<std::string, std::string>>{{"PC", "0x40001"}}));
       }},
      {"a combining accent before PC: is a word character",
       "Guru Meditation Error: Core 0 panic'ed\ne\u0301PC : 0x40001\n",
       [](const CrashSignature& s) { EXPECT_EQ(s.fault_pc, std::nullopt); }},
      {"a zero-width joiner before PC: is a word character",
       "Guru Meditation Error: Core 0 panic'ed\n\u200dPC : 0x40001\n",
       [](const CrashSignature& s) { EXPECT_EQ(s.fault_pc, std::nullopt); }},
      {"a circled letter before PC: is alphabetic",
       "Guru Meditation Error: Core 0 panic'ed\n\u24b6PC : 0x40001\n",
       [](const CrashSignature& s) { EXPECT_EQ(s.fault_pc, std::nullopt); }},
      {"an undertie before PC: is connector punctuation",
       "Guru Meditation Error: Core 0 panic'ed\n\u203fPC : 0x40001\n",
       [](const CrashSignature& s) {
         // U+203F is connector punctuation, which counts as a word character, so there is no
         // boundary before "PC".
         EXPECT_EQ(s.fault_pc, std::nullopt);
         EXPECT_TRUE(s.registers.empty());
       }},
      {"next-line characters after Core and between backtrace items",
       "Guru Meditation Error: Core\u00852 panic'ed\nBacktrace: 0x400d1234:0x3ffb0000\u00850x400d5678:0x3ffb0010\n",
       [](const CrashSignature& s) {
         EXPECT_EQ(s.cpu, 2);
         EXPECT_EQ(s.backtrace, (std::vector<std::string>{"0x400d1234", "0x400d5678"}));
       }},
      {"a register name right after the value before it is no register",
       "Guru Meditation Error: Core 0 panic'ed\nA0: 0x1PC: 0x2 PS: 0x3\n",
       [](const CrashSignature& s) {
         // "PC" glued to "0x1" has no boundary in front, so it is skipped, while PS after a space
         // is read.
         EXPECT_EQ(s.registers, (std::vector<std::pair<std::string, std::string>>{{"A0", "0x1"}, {"PS", "0x3"}}));
       }},
      {"Arabic-Indic digits are digits, but not numbers the report can read",
       "Guru Meditation Error: Core \u0660 panic'ed (LoadProhibited)\nEXCCAUSE: \u0662\u0668\nA\u0661\u0662 : 0x1\n",
       [](const CrashSignature& s) {
         // Arabic-Indic digits match \d, so the header and the register name A١٢ are recognised,
         // but converting them to integers fails, which leaves the CPU and the exception cause
         // empty.
         EXPECT_EQ(s.panic_type, "guru_meditation");
         EXPECT_EQ(s.cpu, std::nullopt);
         EXPECT_EQ(s.exception_cause, std::nullopt);
         EXPECT_EQ(s.registers,
                   (std::vector<std::pair<std::string, std::string>>{{"A\u0661\u0662", "0x1"}}));
       }},
      {"line noise inside the panic line is a character like any other",
       "Guru Meditation Error\xff\xfe: Core 1 panic'ed (LoadProhibited)\n" + null_deref_tail,
       [](const CrashSignature& s) {
         // The bytes 0xFF 0xFE are not valid UTF-8, yet the header still matches around them and
         // core 1 is read.
         EXPECT_EQ(s.panic_type, "guru_meditation");
         EXPECT_EQ(s.cpu, 1);
       }},
  };
  check_each(cases);
}

// Each text is fed directly to parse_exccause. An optional sign and decimal digits, or a 0x/0X
// prefix with hex digits, are accepted within int64. INT64_MAX passes while one more fails, and an
// empty text, a bare prefix, a double sign or a trailing letter gives no value.
TEST(CrashSignature, ExceptionCausesReadHexOrDecimalWithinSixtyFourBits) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  for (const Case& c : std::vector<Case>{{"0x0000001c", 28},
                                         {"0X1D", 29},
                                         {"28", 28},
                                         {"+6", 6},
                                         {"-6", -6},
                                         {"0x7fffffffffffffff", INT64_MAX},
                                         {"0x8000000000000000", std::nullopt},
                                         {"99999999999999999999", std::nullopt},
                                         {"0x", std::nullopt},
                                         {"", std::nullopt},
                                         {"+-1", std::nullopt},
                                         {"12a", std::nullopt}}) {
    // The input text is streamed into the failure message, because the loop has no trace of its
    // own.
    EXPECT_EQ(parse_exccause(c.text), c.value) << c.text;
  }
}

}  // namespace
}  // namespace zav::tools
