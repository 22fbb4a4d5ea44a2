// The crash report as callers get it: its JSON object, the excerpt, and
// inputs a serial port can produce that are not crash logs at all.
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/utf8.h"
#include "support/zav_bench.h"
#include "tools/crash/crash_report.h"

namespace zav::tools {
namespace {

using nlohmann::json;

// Reads a named log from the esp32_crashes folder under the fixtures directory.
std::string crash_fixture(const std::string& name) {
  return test::read_file(test::fixtures_dir() / "esp32_crashes" / name);
}

// Ordinary application logging, about `bytes` long, no crash in it; room for
// a crash to be appended without a copy of the whole.
std::string normal_output(size_t bytes) {
  std::string text;
  // The extra 4,096 bytes leave room for the final line's overshoot and for a crash log appended
  // by the caller.
  text.reserve(bytes + 4096);
  // The loop stops at the first line that reaches bytes, so the result may overshoot by up to one
  // line of about 66 to 67 bytes.
  for (unsigned tick = 0; text.size() < bytes; ++tick)
    text += "I (" + std::to_string(tick) + ") sensor: temp=21.5 hum=40 pressure=1013 task=loopTask core=1\n";
  return text;
}

// The expected text shows the keys in sorted byte order. Carriage returns are removed from
// raw_excerpt. EXCCAUSE 0x1c becomes 28, the fault address comes from EXCVADDR, and only the PC
// half of each PC:SP backtrace pair is kept.
TEST(CrashReport, AFullReportHasTheTwentyTwoKeysInByteOrder) {
  std::string text =
      "Guru Meditation Error: Core  1 panic'ed (LoadProhibited). Exception was unhandled.\r\n"
      "PC      : 0x400d1f3a  PS      : 0x00060a30  A10     : 0x3ffc1b6c  A2      : 0x00000000\r\n"
      "EXCCAUSE: 0x0000001c  EXCVADDR: 0x00000000\r\n"
      "Backtrace: 0x400d1f37:0x3ffb2250 0x400d2c8e:0x3ffb2270\r\n";
  EXPECT_EQ(
      dump_json(crash_report_json(diagnose_crash_log(text))),
      R"({"abort_reason":null,"backtrace":["0x400d1f37","0x400d2c8e"],"candidates":[],"confidence":0.96,"cpu":1,)"
      R"("crash_class":"null_deref","description":"The firmware read or wrote through a NULL (or near-NULL) pointer.",)"
      R"("engine":"zav-local-diagnose/0.1.0","exception_cause":28,"family":"memory","fault_addr":"0x00000000",)"
      R"("fault_pc":"0x400d1f3a","is_symptom":false,"note":"addresses are unsymbolized; `repair` (platform login) )"
      R"(resolves them to function/file/line using the uploaded build ELF","ok":true,"panic_type":"guru_meditation",)"
      R"("rationale":"LoadProhibited (EXCCAUSE=28) reading near-NULL address 0x00000000.","raw_excerpt":)"
      R"("Guru Meditation Error: Core  1 panic'ed (LoadProhibited). Exception was unhandled.\n)"
      R"(PC      : 0x400d1f3a  PS      : 0x00060a30  A10     : 0x3ffc1b6c  A2      : 0x00000000\n)"
      R"(EXCCAUSE: 0x0000001c  EXCVADDR: 0x00000000\nBacktrace: 0x400d1f37:0x3ffb2250 0x400d2c8e:0x3ffb2270",)"
      R"("registers":{"A10":"0x3ffc1b6c","A2":"0x00000000","EXCCAUSE":"0x0000001c","EXCVADDR":"0x00000000",)"
      R"("PC":"0x400d1f3a","PS":"0x00060a30"},"remediation_hint":"Trace where that pointer should have been )"
      R"(assigned and fix the missing initialisation or lifetime bug; adding a null-check at the crash line only )"
      R"(hides it.","task_name":null,"title":"Null-pointer dereference"})");
}

// Each candidate becomes an object with crash_class and explanation; is_symptom is true for the
// watchdog fixture and false for the store fault.
TEST(CrashReport, CandidatesBecomeObjectsWithTheirExplanation) {
  json report = crash_report_json(diagnose_crash_log(crash_fixture("store_prohibited_far.log")));
  EXPECT_EQ(report["candidates"],
            json::parse(R"([{"crash_class":"heap_corruption","explanation":"A store fault away from NULL can also be a corrupted heap pointer."}])"));
  EXPECT_EQ(report["is_symptom"], false);
  EXPECT_EQ(crash_report_json(diagnose_crash_log(crash_fixture("task_watchdog.log")))["is_symptom"], true);
}

TEST(CrashReport, TextWithoutACrashGivesTheFourKeyAnswer) {
  for (std::string text : {std::string(""), std::string("hello"), std::string("   \n\t"),
                           std::string("ERROR: Could not open /dev/ttyUSB0: No such file or directory")}) {
    CrashReport report = diagnose_crash_log(text);
    EXPECT_FALSE(report.ok());
    // nlohmann's default object keeps its keys sorted, so comparing dumps also checks the key
    // order of the four-key answer.
    json expected{{"engine", "zav-local-diagnose/0.1.0"},
                  {"error", "no ESP32 panic signature found in input"},
                  {"ok", false},
                  {"raw_excerpt", excerpt_first_lines(text)}};
    EXPECT_EQ(dump_json(crash_report_json(report)), expected.dump());
  }
}

TEST(CrashReport, TheExcerptIsTheFirstSixtyLinesWithoutCarriageReturns) {
  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += "line " + std::to_string(i) + "\n";
  // A hundred lines give sixty in the excerpt, joined by 59 newlines with no trailing newline.
  std::string excerpt = excerpt_first_lines(hundred);
  EXPECT_EQ(std::count(excerpt.begin(), excerpt.end(), '\n'), 59);
  EXPECT_TRUE(excerpt.starts_with("line 1\nline 2\n"));
  EXPECT_TRUE(excerpt.ends_with("\nline 60"));

  struct Case {
    std::string text, excerpt;
  };
  // Only the \r directly before a \n is removed. A lone \r inside a line, or a trailing \r with no
  // newline after it, stays in the excerpt.
  for (const Case& c : std::vector<Case>{{"a\r\nb\r\n", "a\nb"},
                                         {"a\n\nb", "a\n\nb"},
                                         {"a\rb\n", "a\rb"},
                                         {"\n", ""},
                                         {"", ""},
                                         {"last\r", "last\r"}})
    EXPECT_EQ(excerpt_first_lines(c.text), c.excerpt) << c.text;
}

TEST(CrashReport, ACrashAfterMegabytesOfNormalOutputIsFound) {
  // 8 MiB of ordinary output precede the crash, so the panic must be found far past the excerpt
  // window.
  std::string text = normal_output(8 << 20) + crash_fixture("load_prohibited_heap.log");
  CrashReport report = diagnose_crash_log(text);
  ASSERT_TRUE(report.ok());
  EXPECT_STREQ(report.diagnosis->classification.crash_class, "heap_corruption");
  EXPECT_EQ(report.diagnosis->signature.fault_addr, "0x3ffce0f8");
  // normal_output is deterministic, and 4,096 bytes already hold more than sixty lines, so both
  // excerpts are the same sixty lines of ordinary output.
  EXPECT_EQ(report.raw_excerpt, excerpt_first_lines(normal_output(4096)));
}

TEST(CrashReport, InvalidUtf8AndBinaryNoiseStillGiveAReport) {
  std::string text = "\xff\xfe\x80garbage at the wrong baud\n"
                     "assert failed: parse_frame proto.c:77 (len \xc3\x28 < 64)\n";
  // Invalid bytes inside the assert message must come out as valid UTF-8 in abort_reason, with the
  // text around them kept.
  json j = json::parse(dump_json(crash_report_json(diagnose_crash_log(text))));
  EXPECT_EQ(j["crash_class"], "assert_failed");
  std::string reason = j["abort_reason"];
  EXPECT_TRUE(is_valid_utf8(reason));
  EXPECT_TRUE(reason.starts_with("assert failed: parse_frame proto.c:77 (len ")) << reason;
  EXPECT_TRUE(reason.ends_with(" < 64)")) << reason;

  // A fixed seed makes the megabyte of noise the same on every run.
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  CrashReport report = diagnose_crash_log(noise);
  EXPECT_FALSE(report.ok());
  EXPECT_TRUE(is_valid_utf8(dump_json(crash_report_json(report))));

  // The crash log is surrounded by noise on both sides and must still be found and classified.
  std::string noisy_crash = noise + "\n" + crash_fixture("divide_by_zero.log") + noise;
  report = diagnose_crash_log(noisy_crash);
  ASSERT_TRUE(report.ok());
  EXPECT_STREQ(report.diagnosis->classification.crash_class, "divide_by_zero");
}

TEST(CrashReport, TenMegabytesOnOneLine) {
  // A backtrace that never ends: the unwinder printing one frame forever.
  std::string header = "Guru Meditation Error: Core  0 panic'ed (Unhandled debug exception). Backtrace:";
  std::string frame = " 0x400d1a4a:0x3ffaf750";
  std::string line = header;
  while (line.size() < (10u << 20)) line += frame;
  CrashReport report = diagnose_crash_log(line);
  ASSERT_TRUE(report.ok());
  // Every frame on the 10 MiB line is counted, and the single repeated PC then classifies the
  // crash as a stack overflow.
  EXPECT_EQ(report.diagnosis->signature.backtrace.size(), (line.size() - header.size()) / frame.size());
  EXPECT_STREQ(report.diagnosis->classification.crash_class, "stack_overflow");
  // The excerpt limits lines, not bytes, so a single 10 MiB line is returned whole.
  EXPECT_EQ(report.raw_excerpt, line);

  // 10 MiB with no newline and no panic text gives no report, yet the excerpt still holds the
  // whole line.
  std::string blank_line(10u << 20, 'A');
  report = diagnose_crash_log(blank_line);
  EXPECT_FALSE(report.ok());
  EXPECT_EQ(report.raw_excerpt.size(), blank_line.size());
}

TEST(CrashReport, AHundredMegabyteLog) {
  std::string text = normal_output(100u << 20);
  // 100 MiB of ordinary output alone holds no panic signature.
  EXPECT_FALSE(diagnose_crash_log(text).ok());
  text += crash_fixture("abort_called.log");
  CrashReport report = diagnose_crash_log(text);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.diagnosis->signature.abort_reason, "abort() was called at PC 0x400d8b2f on core 1");
  // The crash sits at the very end, yet the excerpt is still only the first sixty lines.
  EXPECT_EQ(std::count(report.raw_excerpt.begin(), report.raw_excerpt.end(), '\n'), 59);
}

}  // namespace
}  // namespace zav::tools
