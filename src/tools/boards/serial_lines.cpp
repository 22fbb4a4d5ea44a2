#include "tools/boards/serial_lines.h"

#include <cstdint>

#include "base/utf8.h"

namespace zav::tools {

namespace {

// Where to cut `text` at most `at` bytes in: at `at`, or before a UTF-8
// character that starts within its last three bytes and reaches past it, so
// the character comes whole with what follows. Cutting before any byte that
// is not a continuation byte changes nothing of how either side decodes.
size_t character_cut(std::string_view text, size_t at) {
  for (size_t back = 1; back <= 3 && back <= at; ++back) {
    auto byte = static_cast<uint8_t>(text[at - back]);
    if ((byte & 0xC0) == 0x80) continue;
    size_t length = byte >= 0xF5 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 1;
    return length > back ? at - back : at;
  }
  return at;
}

}  // namespace

void SerialLineSplitter::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  if (drop_leading_lf_ && pending_.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
  drop_leading_lf_ = false;
  settled_ = false;
  pending_.append(bytes);
}

std::optional<std::string> SerialLineSplitter::next_line() {
  if (run_end_ <= scanned_) {
    size_t end = pending_.find_first_of("\r\n", scanned_);
    scanned_ = end == std::string::npos ? pending_.size() : end;
    if (scanned_ > MAX_SERIAL_LINE) return take_line(character_cut(pending_, MAX_SERIAL_LINE), 0);
    if (end == std::string::npos) return std::nullopt;
    if (pending_[end] == '\n') return take_line(end, 1);
    run_end_ = end;
  }
  // The CR run is followed from where the last look left it: a board that
  // sends nothing else costs each read its own bytes only.
  while (run_end_ < pending_.size() && pending_[run_end_] == '\r') ++run_end_;
  size_t next = run_end_;
  if (next < pending_.size() && pending_[next] == '\n') {
    ++next;
  } else if (next == pending_.size()) {
    // A run at the end may yet be followed by its line feed: it waits, as
    // other bytes do, until the line goes quiet or passes the bound.
    if (!settled_ && pending_.size() <= MAX_SERIAL_LINE) return std::nullopt;
    drop_leading_lf_ = true;
  }
  return take_line(scanned_, next - scanned_);
}

std::string SerialLineSplitter::take_line(size_t length, size_t skip) {
  std::string line = to_utf8_lossy(std::string_view(pending_).substr(0, length));
  pending_.erase(0, length + skip);
  run_end_ = 0;
  // What was scanned past the line is still known to hold no line end.
  scanned_ = scanned_ > length + skip ? scanned_ - length - skip : 0;
  return line;
}

std::vector<std::string> SerialLineSplitter::finish() {
  settled_ = true;
  std::vector<std::string> lines;
  while (auto line = next_line()) lines.push_back(std::move(*line));
  if (!pending_.empty()) lines.push_back(to_utf8_lossy(pending_));
  pending_.clear();
  scanned_ = 0;
  run_end_ = 0;
  return lines;
}

}  // namespace zav::tools
