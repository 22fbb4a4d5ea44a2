#pragma once
// A reader of server-sent events fed with the body as it arrives: pieces are
// cut into lines, lines gathered into events, and each event handed over at
// the blank line that ends it, so a caller sees progress while the stream
// goes on. What one event holds, its unfinished line included, has a limit;
// an event that outgrows it ends the reading and is not handed over.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zav::tools {

class EventStreamReader {
 public:
  // Takes an event's name and its data lines joined by line feeds; returning
  // false ends the reading.
  using EventHandler = std::function<bool(const std::string& name, const std::string& data)>;

  EventStreamReader(EventHandler on_event, uint64_t event_limit)
      : on_event_(std::move(on_event)), event_limit_(event_limit) {}

  // Takes the next piece of the body; false once reading has ended (a handler
  // said stop, a line was not UTF-8, or an event outgrew the limit).
  bool feed(std::string_view piece);
  // The body ended (`cut` when the transfer broke off): a last unfinished line
  // counts only at a clean end, and an event that was named is handed over.
  void finish(bool cut);

  bool ended() const { return ended_; }
  // An event grew past the limit; the reading ended there.
  bool over_limit() const { return over_limit_; }

 private:
  void take_line(std::string line);
  bool dispatch();
  void refuse_event();

  EventHandler on_event_;
  uint64_t event_limit_;
  std::string partial_;
  std::string name_;
  std::vector<std::string> data_;
  uint64_t held_ = 0;  // bytes of the name and data lines of the event being read
  bool ended_ = false;
  bool over_limit_ = false;
};

}  // namespace zav::tools
