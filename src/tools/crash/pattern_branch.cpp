// The Unicode reading of \s, \d and \b, the choice of engine for a pattern, and
// the literal that tells the automaton where to begin.
#include "tools/crash/pattern_branch.h"

#include "tools/crash/pattern_engines.h"

namespace zav::tools {
namespace {

// White_Space is exactly the blanks \t to \r, NEL and the separators (Z).
constexpr std::string_view kWhiteSpace = R"(\t-\r\x{85}\p{Z})";
constexpr std::string_view kDecimalDigit = R"(\p{Nd})";
// A word boundary by Unicode's word characters (Alphabetic, marks, decimal
// digits, connector punctuation, join controls); PCRE2's own \b counts every
// number but no mark, so "²" would join a word and a combining accent would
// not. A look-around, which only the PCRE2 branches have: in an automaton
// branch it fails to compile rather than fall back to an ASCII \b.
const std::string& word_boundary() {
  static const std::string word = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";
  static const std::string boundary =
      "(?:(?<=" + word + ")(?!" + word + ")|(?<!" + word + ")(?=" + word + "))";
  return boundary;
}

// An automaton that starts at the first place its head matches: no match can
// begin before it, since every match begins with the head.
class HeadedPattern : public PatternBranch {
 public:
  HeadedPattern(std::unique_ptr<PatternBranch> head, std::unique_ptr<PatternBranch> body)
      : head_(std::move(head)), body_(std::move(body)) {}

  bool match_from(std::string_view text, size_t from, PatternMatch& match) const override {
    if (!head_->match_from(text, from, match)) return false;
    return body_->match_from(text, match.group[0].data() - text.data(), match);
  }

 private:
  std::unique_ptr<PatternBranch> head_;
  std::unique_ptr<PatternBranch> body_;
};

}  // namespace

std::string with_unicode_classes(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      char escaped = pattern[++i];
      if (escaped == 'b' && !in_class) {
        out += word_boundary();
        continue;
      }
      std::string_view members = escaped == 's' ? kWhiteSpace : escaped == 'd' ? kDecimalDigit : std::string_view();
      if (members.empty())
        out.append({c, escaped});
      else if (in_class)
        out += members;
      else
        out.append("[").append(members).append("]");
      continue;
    }
    if (c == '[') in_class = true;
    if (c == ']') in_class = false;
    out += c;
  }
  return out;
}

std::unique_ptr<PatternBranch> compile_pattern(const BranchText& branch) {
  std::string pattern = with_unicode_classes(branch.pattern);
  if (branch.engine == PatternEngine::jit) return compile_pcre2_pattern(pattern);
  auto automaton = compile_re2_pattern(pattern);
  if (branch.head.empty()) return automaton;
  return std::make_unique<HeadedPattern>(compile_pcre2_pattern(with_unicode_classes(branch.head)), std::move(automaton));
}

}  // namespace zav::tools
