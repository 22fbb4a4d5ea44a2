// A pattern branch run by PCRE2 in UTF-8 mode with Unicode properties,
// compiled to machine code by its JIT.
#include <pcre2.h>

#include <cstdint>
#include <stdexcept>

#include "tools/crash/pattern_engines.h"

namespace zav::tools {
namespace {

constexpr uint32_t kOptions = PCRE2_UTF | PCRE2_UCP;

std::string error_text(int code) {
  PCRE2_UCHAR text[256];
  pcre2_get_error_message(code, text, sizeof text);
  return reinterpret_cast<const char*>(text);
}

class Pcre2Pattern : public PatternBranch {
 public:
  explicit Pcre2Pattern(const std::string& pattern) {
    pcre2_compile_context* compile = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(compile, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kOptions, &error, &offset,
                          compile);
    pcre2_compile_context_free(compile);
    if (!code_) throw std::logic_error("bad pattern " + pattern + ": " + error_text(error));
    // Without the JIT (a CPU it does not know) the interpreter gives the same answers.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    // The work of these patterns grows with the text, not faster; the default
    // limits would end a match over a long run of blanks as a failure.
    limits_ = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(limits_, UINT32_MAX);
    pcre2_set_depth_limit(limits_, UINT32_MAX);
    pcre2_set_heap_limit(limits_, UINT32_MAX);
  }
  ~Pcre2Pattern() override {
    pcre2_match_context_free(limits_);
    pcre2_code_free(code_);
  }
  Pcre2Pattern(const Pcre2Pattern&) = delete;
  Pcre2Pattern& operator=(const Pcre2Pattern&) = delete;

  bool match_from(std::string_view text, size_t from, PatternMatch& match) const override {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create(match.group.size(), nullptr), &pcre2_match_data_free);
    // The caller gives valid UTF-8: checking it again at every call would cost a pass over the text.
    int found = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, PCRE2_NO_UTF_CHECK,
                            data.get(), limits_);
    // Below zero is no match, or a limit reached, which these patterns do not
    // reach: with the limits lifted, their backtracking stays within one run of
    // blanks or digits, and the JIT needs no stack for such a run.
    if (found < 0) return false;
    const PCRE2_SIZE* bounds = pcre2_get_ovector_pointer(data.get());
    for (size_t i = 0; i < match.group.size(); ++i) {
      bool set = static_cast<int>(i) < found && bounds[2 * i] != PCRE2_UNSET;
      match.group[i] = set ? text.substr(bounds[2 * i], bounds[2 * i + 1] - bounds[2 * i]) : std::string_view();
    }
    return true;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_context* limits_ = nullptr;
};

}  // namespace

std::unique_ptr<PatternBranch> compile_pcre2_pattern(const std::string& pattern) {
  return std::make_unique<Pcre2Pattern>(pattern);
}

}  // namespace zav::tools
