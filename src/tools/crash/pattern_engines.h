#pragma once
// The two engines behind a pattern branch, each over a pattern whose \s and
// \d are already written as Unicode classes.

#include <memory>
#include <string>

#include "tools/crash/pattern_branch.h"

namespace zav::tools {

std::unique_ptr<PatternBranch> compile_pcre2_pattern(const std::string& pattern);
std::unique_ptr<PatternBranch> compile_re2_pattern(const std::string& pattern);

}  // namespace zav::tools
