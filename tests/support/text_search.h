#pragma once
// Looking for a command's lines in its whole output.

#include <cstddef>
#include <string>

namespace zav::test {

inline bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// How many times `text` occurs in `out`, without overlaps.
inline size_t count(const std::string& out, const std::string& text) {
  size_t n = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
  return n;
}

}  // namespace zav::test
