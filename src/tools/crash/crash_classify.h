#pragma once
// The verdict on a crash signature: an ordered list of rules picks one crash
// class with a fixed confidence, a one-sentence rationale and at most one
// alternative worth checking.

#include <string>
#include <utility>
#include <vector>

#include "tools/crash/crash_signature.h"

namespace zav::tools {

struct CrashCandidate {
  const char* crash_class;
  const char* explanation;
};

struct CrashClassification {
  const char* crash_class;  // an id of the crash-class table
  double confidence;        // 0.30 to 0.97
  std::string rationale;
  std::vector<CrashCandidate> candidates;
};

// Never fails; reads panic_type, exception_cause, fault_pc, fault_addr,
// backtrace and abort_reason.
CrashClassification classify_crash(const CrashSignature& signature);

// A fault address read as hexadecimal ("0x" optional); none when it does not read.
std::optional<int64_t> parse_fault_address(std::string_view text);

// Whether some PC text occurs at least `times` times (compared exactly).
bool backtrace_has_repeated_pc(const std::vector<std::string>& backtrace, size_t times);

}  // namespace zav::tools
