#pragma once
// The open MCP sessions of the server, keyed by their Mcp-Session-Id. Each
// session keeps only its handler; nothing of a request stays behind.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "mcp_server/mcp_protocol.h"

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
  std::shared_ptr<McpHandler> find(const std::string& id);
  // Ends a session; false when it was unknown.
  bool close(const std::string& id);
  size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<McpHandler> handler;
    std::list<std::string>::iterator recency;
  };
  SessionFactory factory_;
  size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> sessions_;
  std::list<std::string> recency_;  // most recently used first
};

}  // namespace zav::mcp
