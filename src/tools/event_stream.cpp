/*
 * Turns a server-sent event stream, fed in arbitrary pieces, into named events passed to a
 * handler. feed cuts the pieces into lines and keeps any incomplete tail in partial_; take_line
 * sorts each line into the event's name or its data, and a blank line makes dispatch hand the
 * event over and reset. Reading ends for good once a handler returns false, a line is not valid
 * UTF-8, or finish runs.
 */
#include "tools/event_stream.h"

#include <utility>

#include "base/unicode_trim.h"
#include "base/utf8.h"

namespace zav::tools {
// A line may span any number of pieces; only the text after the last line feed waits in partial_
// for the next call.
bool EventStreamReader::feed(std::string_view piece) {
  while (!ended_ && !piece.empty()) {
    size_t end = piece.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(piece);
      break;
    }
    partial_.append(piece.substr(0, end));
    piece.remove_prefix(end + 1);
    take_line(std::exchange(partial_, std::string()));
  }
  return !ended_;
}

void EventStreamReader::finish(bool cut) {
  // A cut transfer drops the incomplete last line instead of taking it as a whole line.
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
  // Lines beginning with ':' are comments; fields other than "event" and "data" are ignored.
  if (text.front() == ':') return;
  if (text.starts_with("event:")) {
    name_ = std::string(trim_unicode_whitespace(text.substr(6)));
  } else if (text.starts_with("data:")) {
    text.remove_prefix(5);
    // Only one space after "data:" is removed, so "data:  x" keeps " x".
    if (text.starts_with(' ')) text.remove_prefix(1);
    data_.emplace_back(text);
  }
}

// A blank line ends the event; a data block that was never named is dropped.
bool EventStreamReader::dispatch() {
  bool go_on = true;
  if (!name_.empty()) {
    std::string joined;
    // Data lines "a" and "b" are joined as "a\nb", with no trailing line feed.
    for (size_t i = 0; i < data_.size(); ++i) joined += (i ? "\n" : "") + data_[i];
    go_on = on_event_(name_, joined);
  }
  name_.clear();
  data_.clear();
  return go_on;
}

}  // namespace zav::tools
