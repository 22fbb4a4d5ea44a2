#pragma once
// Where a long-running mechanism sends its progress: one line at a time,
// without its line ending. The caller decides where lines go and when they
// are flushed.

#include <functional>
#include <string>

namespace zav::tools {

using ProgressSink = std::function<void(const std::string& line)>;

}  // namespace zav::tools
