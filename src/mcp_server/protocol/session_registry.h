#pragma once
// The open MCP sessions of the server, keyed by their Mcp-Session-Id. Each
// session keeps only its handler; nothing of a request stays behind.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mcp_server/protocol/mcp_protocol.h"

namespace zav::mcp {

using SessionFactory = std::function<std::shared_ptr<McpHandler>()>;

class SessionRegistry {
 public:
  // `capacity`: the most sessions kept; past it the longest unused one is
  // dropped (its client gets 404 and initializes again).
  explicit SessionRegistry(SessionFactory factory, size_t capacity = 1024);

  // A new session with a fresh random id.
  std::pair<std::string, std::shared_ptr<McpHandler>> open();
  // The session's handler, or null when the id is unknown or ended.
  std::shared_ptr<McpHandler> find(std::string_view id);
  // Ends a session; false when it was unknown.
  bool close(std::string_view id);
  size_t size() const;

 private:
  // Looked up by a view of the request's header, without a copy.
  struct IdHash {
    using is_transparent = void;
    size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  struct Entry {
    std::shared_ptr<McpHandler> handler;
    std::list<std::string>::iterator recency;
  };
  SessionFactory factory_;
  size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry, IdHash, std::equal_to<>> sessions_;
  std::list<std::string> recency_;  // most recently used first
};

}  // namespace zav::mcp
