#pragma once
// One regular expression run over UTF-8 text, by the engine its shape needs:
// PCRE2 with its JIT finds a leading literal at memory speed and has the
// look-around a Unicode word boundary is written with; RE2 takes time linear in the text whatever the text
// holds, where a backtracking engine would rescan a long line once per
// near-match (a lazy ".*?", a repeated group). In both, \s is Unicode white
// space (the White_Space property), \d a Unicode decimal digit, \b (PCRE2
// only) a boundary between Unicode word characters and others, "." anything
// but a line feed, and "(?i)" folds case by Unicode's simple case folding.
// Internal to the tools layer: the regular-expression libraries stay private.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zav::tools {

// The whole match in [0], then the pattern's groups; a group that took no part
// in the match has no data at all.
struct PatternMatch {
  std::array<std::string_view, 3> group;

  bool took_part(size_t i) const { return group[i].data() != nullptr; }
};

class PatternBranch {
 public:
  virtual ~PatternBranch() = default;
  // The leftmost match that starts at or after `from`, a character boundary;
  // the text before `from` still counts for \b. `text` must be valid UTF-8.
  virtual bool match_from(std::string_view text, size_t from, PatternMatch& match) const = 0;
};

enum class PatternEngine {
  jit,        // PCRE2: a leading literal found fast; look-around for \b
  automaton,  // RE2: linear time for a match that may run far
};

// A branch as written: its engine, its text and, for the automaton, the
// literal every match begins with, which PCRE2 finds first at memory speed
// (RE2 scans case-folded literals a byte at a time).
struct BranchText {
  PatternEngine engine;
  std::string_view pattern;
  std::string_view head = {};
};

// Throws std::logic_error when a pattern does not compile: the patterns are
// constants of the program, so that is a defect found at first use.
std::unique_ptr<PatternBranch> compile_pattern(const BranchText& branch);

// `pattern` with each \s and \d written as the Unicode class it stands for,
// which both engines then read alike, and each \b as a look-around over
// Unicode word characters, which only PCRE2 reads.
std::string with_unicode_classes(std::string_view pattern);

}  // namespace zav::tools
