#pragma once
// The program's regular expressions are constants: one that does not compile
// is a defect of the program, reported at its first use.

#include <re2/re2.h>

#include <stdexcept>

namespace zav::tools {

inline const re2::RE2& checked_pattern(const re2::RE2& pattern) {
  if (!pattern.ok()) throw std::logic_error("bad pattern " + pattern.pattern() + ": " + pattern.error());
  return pattern;
}

}  // namespace zav::tools
