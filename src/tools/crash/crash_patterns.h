#pragma once
// The regular expressions that find an ESP32 crash report in serial text.
// Built once per process on first use, then only read, from any thread.

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/crash/pattern_branch.h"

namespace zav::tools {

// One crash pattern, kept as the branches of its alternation where it has
// one. Each branch begins with a literal that PCRE2 finds at memory speed (an
// RE2 branch is started where its literal head is found); the alternation as
// one expression would make PCRE2 try every position that could begin any
// branch, and RE2 step through the text byte by byte.
class CrashPattern {
 public:
  CrashPattern(std::initializer_list<BranchText> branches);

  // The leftmost match; where several branches match at one place, the first
  // of them, as in an alternation. `text` must be valid UTF-8.
  std::optional<PatternMatch> first_match(std::string_view text) const;
  bool is_found(std::string_view text) const;
  // Every match from left to right, each starting where the one before ended.
  void for_each_match(std::string_view text, const std::function<void(const PatternMatch&)>& each) const;

 private:
  std::vector<std::unique_ptr<PatternBranch>> branches_;
};

struct CrashPatterns {
  CrashPattern brownout;
  CrashPattern watchdog;
  CrashPattern abort_or_assert;
  CrashPattern assert_message;
  CrashPattern abort_at_pc;
  CrashPattern guru_panic;
  CrashPattern core_panic;
  CrashPattern exccause;
  CrashPattern excvaddr;
  CrashPattern pc;
  CrashPattern register_value;
  CrashPattern backtrace;
  CrashPattern hex_literal;
  CrashPattern task_name;  // each branch captures the name in its group 1
};

const CrashPatterns& crash_patterns();

}  // namespace zav::tools
