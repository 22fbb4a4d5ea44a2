// The crash patterns, compiled once, and how a pattern split into branches
// answers as the one alternation it stands for.
//
// A pattern with a lazy ".*?" or a repeated group runs in RE2, whose time
// stays linear however many near-matches a long line holds; the others run
// in PCRE2, whose look-around the Unicode word boundary of two of them needs.
// Each top-level alternation is split into its branches, and the register
// pattern's alternation of names with it: the names begin with different
// letters, so at any one place at most one of them can match.
#include "tools/crash/crash_patterns.h"

#include <algorithm>

namespace zav::tools {
namespace {

constexpr PatternEngine kJit = PatternEngine::jit;
constexpr PatternEngine kAutomaton = PatternEngine::automaton;

size_t start_of(const PatternMatch& m, std::string_view text) { return m.group[0].data() - text.data(); }
size_t end_of(const PatternMatch& m, std::string_view text) { return start_of(m, text) + m.group[0].size(); }

}  // namespace

CrashPattern::CrashPattern(std::initializer_list<BranchText> branches) {
  for (const BranchText& branch : branches) branches_.push_back(compile_pattern(branch));
}

bool CrashPattern::is_found(std::string_view text) const {
  PatternMatch m;
  return std::any_of(branches_.begin(), branches_.end(), [&](const auto& b) { return b->match_from(text, 0, m); });
}

std::optional<PatternMatch> CrashPattern::first_match(std::string_view text) const {
  std::optional<PatternMatch> first;
  PatternMatch m;
  for (const auto& branch : branches_)
    if (branch->match_from(text, 0, m) && (!first || start_of(m, text) < start_of(*first, text))) first = m;
  return first;
}

void CrashPattern::for_each_match(std::string_view text, const std::function<void(const PatternMatch&)>& each) const {
  // The next match of each branch at or after `at`; none once a branch has no more.
  std::vector<std::optional<PatternMatch>> next(branches_.size());
  std::vector<bool> searched(branches_.size(), false);
  size_t at = 0;
  for (;;) {
    const PatternMatch* first = nullptr;
    for (size_t i = 0; i < branches_.size(); ++i) {
      if (!searched[i] || (next[i] && start_of(*next[i], text) < at)) {
        PatternMatch m;
        next[i] = branches_[i]->match_from(text, at, m) ? std::optional(m) : std::nullopt;
        searched[i] = true;
      }
      if (next[i] && (!first || start_of(*next[i], text) < start_of(*first, text))) first = &*next[i];
    }
    if (!first) return;
    each(*first);
    // No crash pattern matches the empty text, so every match moves `at` on.
    at = end_of(*first, text);
  }
}

const CrashPatterns& crash_patterns() {
  static const CrashPatterns patterns{
      .brownout{{kJit, R"((?i)Brownout detector was triggered)"}},
      .watchdog{{kJit, R"((?i)Task watchdog got triggered)"},
                {kJit, R"((?i)Interrupt wdt timeout)"},
                {kAutomaton, R"((?i)Guru Meditation Error.*?TWDT)", R"((?i)Guru Meditation Error)"}},
      .abort_or_assert{{kJit, R"((?i)abort\(\) was called)"}, {kJit, R"((?i)assert failed:)"}},
      .assert_message{{kJit, R"(assert failed:\s*(.+))"}},
      .abort_at_pc{{kJit, R"((?i)abort\(\) was called at PC\s*(0x[0-9a-fA-F]+)(?:\s+on core\s*(\d+))?)"}},
      .guru_panic{{kAutomaton, R"((?is)Guru Meditation Error.*?Core\s+(\d+)\s+panic'ed)", R"((?i)Guru Meditation Error)"}},
      .core_panic{{kJit, R"(Core\s+(\d+)\s+panic'ed)"}},
      .exccause{{kJit, R"(EXCCAUSE\s*[:=]\s*(0x[0-9a-fA-F]+|\d+))"}},
      .excvaddr{{kJit, R"(EXCVADDR\s*[:=]\s*(0x[0-9a-fA-F]+))"}},
      .pc{{kJit, R"(\bPC\s*[:=]\s*(0x[0-9a-fA-F]+))"}},
      .register_value{{kJit, R"(\b(A\d{1,2})\s*[:=]\s*(0x[0-9a-fA-F]+))"},
                      {kJit, R"(\b(PC)\s*[:=]\s*(0x[0-9a-fA-F]+))"},
                      {kJit, R"(\b(PS)\s*[:=]\s*(0x[0-9a-fA-F]+))"},
                      {kJit, R"(\b(SAR)\s*[:=]\s*(0x[0-9a-fA-F]+))"},
                      {kJit, R"(\b(EXCCAUSE)\s*[:=]\s*(0x[0-9a-fA-F]+))"},
                      {kJit, R"(\b(EXCVADDR)\s*[:=]\s*(0x[0-9a-fA-F]+))"}},
      .backtrace{{kAutomaton, R"((?i)Backtrace:\s*((?:0x[0-9a-fA-F]+(?::0x[0-9a-fA-F]+)?\s*)+))", R"((?i)Backtrace:)"}},
      .hex_literal{{kJit, R"((0x[0-9a-fA-F]+))"}},
      .task_name{{kJit, R"((?i)Running task\s*['\x22]?([^\s'\x22]+)['\x22]?)"},
                 {kAutomaton, R"((?i)Task\s*['\x22]([^'\x22]+)['\x22].*?watchdog)", R"((?i)Task\s*['\x22])"}},
  };
  return patterns;
}

}  // namespace zav::tools
