// A pattern branch run by RE2 in UTF-8 mode: an automaton, so its time is
// linear in the text however the text is shaped.
#include <re2/re2.h>

#include <algorithm>

#include "tools/crash/checked_pattern.h"
#include "tools/crash/pattern_engines.h"

namespace zav::tools {
namespace {

re2::RE2::Options utf8_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return options;
}

class Re2Pattern : public PatternBranch {
 public:
  explicit Re2Pattern(const std::string& pattern) : re_(pattern, utf8_options()) { checked_pattern(re_); }

  bool match_from(std::string_view text, size_t from, PatternMatch& match) const override {
    std::array<re2::StringPiece, std::tuple_size_v<decltype(match.group)>> groups;
    int count = std::min<int>(1 + re_.NumberOfCapturingGroups(), groups.size());
    if (!re_.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), re2::RE2::UNANCHORED,
                   groups.data(), count))
      return false;
    for (size_t i = 0; i < groups.size(); ++i)
      match.group[i] = static_cast<int>(i) < count && groups[i].data() ? std::string_view(groups[i].data(), groups[i].size())
                                                                        : std::string_view();
    return true;
  }

 private:
  re2::RE2 re_;
};

}  // namespace

std::unique_ptr<PatternBranch> compile_re2_pattern(const std::string& pattern) {
  return std::make_unique<Re2Pattern>(pattern);
}

}  // namespace zav::tools
