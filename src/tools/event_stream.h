#pragma once
// A reader of server-sent events fed with the body as it arrives: pieces are
// cut into lines, lines gathered into events, and each event handed over at
// the blank line that ends it, so a caller sees progress while the stream
// goes on.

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

  explicit EventStreamReader(EventHandler on_event) : on_event_(std::move(on_event)) {}

  // Takes the next piece of the body; false once reading has ended (a handler
  // said stop, or a line was not UTF-8).
  bool feed(std::string_view piece);
  // The body ended (`cut` when the transfer broke off): a last unfinished line
  // counts only at a clean end, and an event that was named is handed over.
  void finish(bool cut);

  bool ended() const { return ended_; }

 private:
  void take_line(std::string line);
  bool dispatch();

  EventHandler on_event_;
  std::string partial_;
  std::string name_;
  std::vector<std::string> data_;
  bool ended_ = false;
};

}  // namespace zav::tools
