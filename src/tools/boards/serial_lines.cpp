#include "tools/boards/serial_lines.h"

#include "base/utf8.h"

namespace zav::tools {

void SerialLineSplitter::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  if (drop_leading_lf_ && pending_.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
  drop_leading_lf_ = false;
  settled_ = false;
  pending_.append(bytes);
}

std::optional<std::string> SerialLineSplitter::next_line() {
  size_t end = pending_.find_first_of("\r\n", scanned_);
  if (end == std::string::npos) {
    scanned_ = pending_.size();
    return std::nullopt;
  }
  scanned_ = end;  // a CR run at the end may wait for what follows it
  size_t next = end;
  while (next < pending_.size() && pending_[next] == '\r') ++next;
  if (next < pending_.size() && pending_[next] == '\n') {
    ++next;
  } else if (next == pending_.size() && pending_[end] == '\r') {
    if (!settled_) return std::nullopt;
    drop_leading_lf_ = true;
  }
  std::string line = to_utf8_lossy(std::string_view(pending_).substr(0, end));
  pending_.erase(0, next);
  scanned_ = 0;
  return line;
}

std::vector<std::string> SerialLineSplitter::finish() {
  settled_ = true;
  std::vector<std::string> lines;
  while (auto line = next_line()) lines.push_back(std::move(*line));
  if (!pending_.empty()) lines.push_back(to_utf8_lossy(pending_));
  pending_.clear();
  scanned_ = 0;
  return lines;
}

}  // namespace zav::tools
