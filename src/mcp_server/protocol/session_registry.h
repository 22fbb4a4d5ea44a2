#pragma once
// The open MCP sessions of the server, keyed by their Mcp-Session-Id. Each
// session keeps only its handler and when it was last used; nothing of a
// request stays behind.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "mcp_server/protocol/mcp_protocol.h"

namespace zav::mcp {

using SessionFactory = std::function<std::shared_ptr<McpHandler>()>;
using SessionClock = std::function<std::chrono::steady_clock::time_point()>;

struct SessionLimits {
  // The most sessions held at once. A session's place costs about a KiB, so a
  // full table is about 16 MiB: room for the many clients that open a session
  // for one call and never end it, besides the few that stay.
  size_t max_sessions = 16384;
  // When the table is full, a session unused this long gives its place to a
  // new one (its client gets 404 and initializes again); one used more
  // recently is never ended to make room. A session is never ended for its
  // age alone.
  std::chrono::seconds idle{600};
};

class SessionRegistry {
  struct State;

 public:
  // A call of one session that runs on: the session counts as used all that
  // while, and again when the call ends (when this is dropped).
  class Call {
   public:
    Call() = default;
    Call(Call&&) = default;
    Call& operator=(Call&&) = delete;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call();

   private:
    friend class SessionRegistry;
    Call(std::weak_ptr<State> state, std::string id) : state_(std::move(state)), id_(std::move(id)) {}
    std::weak_ptr<State> state_;
    std::string id_;
  };

  explicit SessionRegistry(SessionFactory factory, SessionLimits limits = {},
                           SessionClock clock = [] { return std::chrono::steady_clock::now(); });

  // A new session with a fresh random id. None when the table is full and
  // even its longest unused session was used within the idle time.
  std::optional<std::pair<std::string, std::shared_ptr<McpHandler>>> open();
  // The session's handler, or null when the id is unknown or ended. Counts as a use.
  std::shared_ptr<McpHandler> find(std::string_view id);
  // Marks a call of the session as running until the Call is dropped; it
  // marks nothing when the id is unknown or ended.
  Call begin_call(std::string_view id);
  // Ends a session; false when it was unknown.
  bool close(std::string_view id);
  size_t size() const;
  const SessionLimits& limits() const { return limits_; }

 private:
  // Looked up by a view of the request's header, without a copy.
  struct IdHash {
    using is_transparent = void;
    size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  struct Entry {
    std::shared_ptr<McpHandler> handler;
    std::list<std::string>::iterator recency;
    std::chrono::steady_clock::time_point last_used;
    size_t calls = 0;  // running now
  };
  // What the registry and the calls it marks share: a call may end after the
  // registry has gone.
  struct State {
    explicit State(SessionClock c) : clock(std::move(c)) {}
    // Marks the session used at `now`, the most recently used; under the lock.
    void touch(Entry& entry, std::chrono::steady_clock::time_point now);
    SessionClock clock;
    std::mutex mutex;
    std::unordered_map<std::string, Entry, IdHash, std::equal_to<>> sessions;
    std::list<std::string> recency;  // most recently used first
  };
  // Makes room for one more session, if the table has or can make it.
  bool make_room(std::chrono::steady_clock::time_point now);

  SessionFactory factory_;
  SessionLimits limits_;
  std::shared_ptr<State> state_;
};

}  // namespace zav::mcp
