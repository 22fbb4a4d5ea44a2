#include "tools/cloud/event_stream.h"

#include <utility>

#include "base/unicode_trim.h"
#include "base/utf8.h"

namespace zav::tools {
bool EventStreamReader::feed(std::string_view piece) {
  while (!ended_ && !piece.empty()) {
    size_t end = piece.find('\n');
    std::string_view line_part = piece.substr(0, end);
    if (held_ + partial_.size() + line_part.size() > event_limit_) {
      refuse_event();
      break;
    }
    partial_.append(line_part);
    if (end == std::string_view::npos) break;
    piece.remove_prefix(end + 1);
    take_line(std::exchange(partial_, std::string()));
  }
  return !ended_;
}

// Nothing of an event past the limit is kept or handed over.
void EventStreamReader::refuse_event() {
  partial_.clear();
  name_.clear();
  data_.clear();
  held_ = 0;
  over_limit_ = true;
  ended_ = true;
}

void EventStreamReader::finish(bool cut) {
  if (!ended_ && !cut && !partial_.empty()) take_line(std::exchange(partial_, std::string()));
  // An event left unfinished is still handed over; its answer no longer matters.
  (void)dispatch();
  ended_ = true;
}

void EventStreamReader::take_line(std::string line) {
  while (!line.empty() && line.back() == '\r') line.pop_back();
  if (!is_valid_utf8(line)) {
    ended_ = true;
    return;
  }
  if (line.empty()) {
    if (!dispatch()) ended_ = true;
    return;
  }
  std::string_view text = line;
  if (text.front() == ':') return;
  if (text.starts_with("event:")) {
    held_ -= name_.size();
    name_ = std::string(trim_unicode_whitespace(text.substr(6)));
    held_ += name_.size();
  } else if (text.starts_with("data:")) {
    text.remove_prefix(5);
    if (text.starts_with(' ')) text.remove_prefix(1);
    data_.emplace_back(text);
    held_ += text.size() + 1;  // with the line feed that joins it
  }
}

// A blank line ends the event; a data block that was never named is dropped.
bool EventStreamReader::dispatch() {
  bool go_on = true;
  if (!name_.empty()) {
    std::string joined;
    for (size_t i = 0; i < data_.size(); ++i) joined += (i ? "\n" : "") + data_[i];
    go_on = on_event_(name_, joined);
  }
  name_.clear();
  data_.clear();
  held_ = 0;
  return go_on;
}

}  // namespace zav::tools
