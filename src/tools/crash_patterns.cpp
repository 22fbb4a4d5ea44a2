// The crash patterns, compiled once. They are matched byte for byte (Latin-1):
// every pattern is ASCII, so a capture holds the same bytes as it would under
// UTF-8 matching, and text that is not UTF-8 (line noise at a wrong baud rate)
// neither stops a match nor changes one. \d, \s and \b are ASCII-only in this
// library; serial output prints its digits, blanks and names in ASCII, and an
// exotic digit would not read as a number anyway.
#include "tools/crash_patterns.h"

#include "tools/checked_pattern.h"

namespace zav::tools {
namespace {

re2::RE2::Options byte_options() {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

struct CompiledCrashPatterns : CrashPatterns {
  CompiledCrashPatterns()
      : CrashPatterns{
            {R"((?i)Brownout detector was triggered)", byte_options()},
            {R"((?i)Task watchdog got triggered|Interrupt wdt timeout|Guru Meditation Error.*?TWDT)", byte_options()},
            {R"((?i)abort\(\) was called|assert failed:)", byte_options()},
            {R"(assert failed:\s*(.+))", byte_options()},
            {R"((?i)abort\(\) was called at PC\s*(0x[0-9a-fA-F]+)(?:\s+on core\s*(\d+))?)", byte_options()},
            {R"((?is)Guru Meditation Error.*?Core\s+(\d+)\s+panic'ed)", byte_options()},
            {R"(Core\s+(\d+)\s+panic'ed)", byte_options()},
            {R"(EXCCAUSE\s*[:=]\s*(0x[0-9a-fA-F]+|\d+))", byte_options()},
            {R"(EXCVADDR\s*[:=]\s*(0x[0-9a-fA-F]+))", byte_options()},
            {R"(\bPC\s*[:=]\s*(0x[0-9a-fA-F]+))", byte_options()},
            {R"(\b(A\d{1,2}|PC|PS|SAR|EXCCAUSE|EXCVADDR)\s*[:=]\s*(0x[0-9a-fA-F]+))", byte_options()},
            {R"((?i)Backtrace:\s*((?:0x[0-9a-fA-F]+(?::0x[0-9a-fA-F]+)?\s*)+))", byte_options()},
            {R"((0x[0-9a-fA-F]+))", byte_options()},
            {R"((?i)Running task\s*['\x22]?([^\s'\x22]+)['\x22]?|Task\s*['\x22]([^'\x22]+)['\x22].*?watchdog)",
             byte_options()},
        } {
    for (const re2::RE2* p : {&brownout, &watchdog, &abort_or_assert, &assert_message, &abort_at_pc, &guru_panic,
                              &core_panic, &exccause, &excvaddr, &pc, &register_value, &backtrace, &hex_literal,
                              &task_name})
      checked_pattern(*p);
  }
};

}  // namespace

const CrashPatterns& crash_patterns() {
  static const CompiledCrashPatterns patterns;
  return patterns;
}

}  // namespace zav::tools
