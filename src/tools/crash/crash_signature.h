#pragma once
// The facts in the text an ESP32 prints when it crashes: which kind of report
// it was, the exception cause, fault addresses, register dump, backtrace,
// task, core and abort reason.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zav::tools {

inline constexpr const char* PANIC_BROWNOUT = "brownout";
inline constexpr const char* PANIC_IDF_WATCHDOG = "idf_watchdog";
inline constexpr const char* PANIC_ABORT = "abort";
inline constexpr const char* PANIC_GURU_MEDITATION = "guru_meditation";
inline constexpr const char* PANIC_UNKNOWN = "unknown";

struct CrashSignature {
  std::string panic_type = PANIC_UNKNOWN;
  std::optional<int64_t> exception_cause;
  std::optional<std::string> fault_pc;
  std::optional<std::string> fault_addr;
  // Name and value as printed; names unique, the last value printed wins.
  std::vector<std::pair<std::string, std::string>> registers;
  std::vector<std::string> backtrace;
  std::optional<std::string> task_name;
  std::optional<int64_t> cpu;
  std::optional<std::string> abort_reason;
};

// Never fails: text without a recognised report gives panic_type "unknown".
CrashSignature extract_crash_signature(std::string_view text);

// "0x"/"0X" and hexadecimal digits, else decimal; an optional sign; none on a
// stray character, an empty text or overflow.
std::optional<int64_t> parse_exccause(std::string_view text);

}  // namespace zav::tools
