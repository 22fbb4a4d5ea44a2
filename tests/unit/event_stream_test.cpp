/*
 * Drives EventStreamReader: the body goes in through feed in pieces, each finished event reaches a
 * handler as a name and its joined data, and finish closes the body, either cleanly or cut.
 * read_stream records every event the handler sees and asks the reader to stop after the event
 * named stop_at. The cases cover how lines are read and joined, lines split across pieces, a
 * handler that stops the reading, a cut body, and a byte limit per event.
 */
#include "tools/cloud/event_stream.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zav::tools {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

// Feeds `pieces` in order and ends the body (cleanly or cut); the events seen.
Events read_stream(const std::vector<std::string>& pieces, bool cut = false, const std::string& stop_at = "",
                   uint64_t event_limit = 1 << 20, bool* over_limit = nullptr) {
  Events seen;
  EventStreamReader reader(
      [&](const std::string& name, const std::string& data) {
        seen.emplace_back(name, data);
        // The event is recorded before false is returned, so the event that stops the reading is
        // still in `seen`.
        return name != stop_at;
      },
      event_limit);
  // Once feed returns false the reader has stopped, whether the handler said stop, an event passed
  // the limit or the data was bad, and no later piece is fed.
  for (const auto& piece : pieces)
    if (!reader.feed(piece)) break;
  // finish still runs after a stop. It hands over a pending named event, and with cut set it first
  // drops the unfinished last line.
  reader.finish(cut);
  // Read only after finish, so a limit passed by the last line still counts.
  if (over_limit) *over_limit = reader.over_limit();
  return seen;
}

TEST(EventStreamReader, EventsAsTheStreamGivesThem) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    Events events;
  } cases[] = {
      {"one event", {"event: agent\ndata: {\"kind\":\"reply\"}\n\n"}, {{"agent", "{\"kind\":\"reply\"}"}}},
      {"two data lines joined", {"event: agent\ndata: {\"kind\":\ndata: \"reply\"}\n\n"},
       {{"agent", "{\"kind\":\n\"reply\"}"}}},
      {"blanks around the name", {"event:  agent  \ndata:x\n\n"}, {{"agent", "x"}}},
      {"one blank after data: removed, no more", {"event: a\ndata:  two\ndata:\n\n"}, {{"a", " two\n"}}},
      {"carriage returns at line ends", {"event: a\r\r\ndata: x\r\n\r\n"}, {{"a", "x"}}},
      {"unnamed data dropped, not leaked", {"data: lost\n\nevent: b\ndata: kept\n\n"}, {{"b", "kept"}}},
      {"later name wins", {"event: a\nevent: b\ndata: x\n\n"}, {{"b", "x"}}},
      {"comments, id and retry skipped", {": ping\nid: 7\nretry: 10\nevent: a\nxyz\ndata: x\n\n"}, {{"a", "x"}}},
      {"lines split across pieces", {"eve", "nt: a\nda", "ta: x", "\n", "\n"}, {{"a", "x"}}},
      {"pending event handled at the end", {"event: a\ndata: x\n"}, {{"a", "x"}}},
      {"last line without line feed", {"event: a\ndata: x"}, {{"a", "x"}}},
      {"invalid UTF-8 ends the reading", {"event: a\ndata: x\n\nevent: b\ndata: \xff\n\nevent: c\ndata: y\n\n"},
       {{"a", "x"}, {"b", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // For example "data:  two" keeps one of its two blanks, and an empty second data line is
    // joined with a line feed, which gives " two\n". An event whose data is not valid UTF-8 is
    // handed over with empty data and nothing after it is read.
    EXPECT_EQ(read_stream(c.pieces), c.events);
  }
}

TEST(EventStreamReader, AHandlerThatSaysStopEndsTheReading) {
  EXPECT_EQ(read_stream({"event: done\ndata: 1\n\nevent: after\ndata: 2\n\n"}, false, "done"), (Events{{"done", "1"}}));
}

TEST(EventStreamReader, ACutStreamDropsItsUnfinishedLineButHandsOverTheNamedEvent) {
  EXPECT_EQ(read_stream({"event: a\ndata: whole\ndata: hal"}, true), (Events{{"a", "whole"}}));
}

TEST(EventStreamReader, EachEventIsHandedOverWhenItsBlankLineArrives) {
  Events seen;
  EventStreamReader reader(
      [&](const std::string& name, const std::string& data) {
        seen.emplace_back(name, data);
        return true;
      },
      1 << 20);
  reader.feed("event: a\ndata: 1\n");
  // A data line ending in a line feed is not enough; the event waits for its blank line.
  EXPECT_TRUE(seen.empty());
  reader.feed("\nevent: b\n");
  // Only "a" arrives. "b" has no blank line yet, so it stays pending.
  EXPECT_EQ(seen, (Events{{"a", "1"}}));
}

// The name, the data lines and the unfinished line of one event count toward
// its limit (16 bytes here); an event past it is neither kept nor handed over,
// and the reading ends there.
TEST(EventStreamReader, AnEventPastTheLimitEndsTheReading) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    Events events;
    bool over_limit;
  } cases[] = {
      {"at the limit", {"event: a\ndata: 012345678\n\n"}, {{"a", "012345678"}}, false},
      {"one byte more", {"event: a\ndata: 0123456789\n\n"}, {}, true},
      {"a line without end, in pieces",
       {"event: a\ndata: 1\n\nevent: b\ndata: 0123", "456789abcdef", "ghij\n\n", "event: c\ndata: 2\n\n"},
       {{"a", "1"}},
       true},
      {"many short data lines", {"event: a\ndata: 1234\ndata: 1234\ndata: 1234\n\n"}, {}, true},
      {"the limit is per event", {"event: a\ndata: 12345\n\nevent: b\ndata: 12345\n\n"}, {{"a", "12345"}, {"b", "12345"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool over_limit = false;
    // A limit of 16 bytes instead of the default 1 << 20, so short events can pass it.
    EXPECT_EQ(read_stream(c.pieces, false, "", 16, &over_limit), c.events);
    EXPECT_EQ(over_limit, c.over_limit);
  }
}

}  // namespace
}  // namespace zav::tools
