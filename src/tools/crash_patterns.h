#pragma once
// The compiled regular expressions that find an ESP32 crash report in serial
// text. Built once per process on first use, then only read, from any thread.
// Internal to the tools layer: the regular-expression library stays private.

#include <re2/re2.h>

namespace zav::tools {

struct CrashPatterns {
  re2::RE2 brownout;
  re2::RE2 watchdog;
  re2::RE2 abort_or_assert;
  re2::RE2 assert_message;
  re2::RE2 abort_at_pc;
  re2::RE2 guru_panic;
  re2::RE2 core_panic;
  re2::RE2 exccause;
  re2::RE2 excvaddr;
  re2::RE2 pc;
  re2::RE2 register_value;
  re2::RE2 backtrace;
  re2::RE2 hex_literal;
  re2::RE2 task_name;
};

const CrashPatterns& crash_patterns();

}  // namespace zav::tools
