#include "mcp_server/protocol/session_registry.h"

#include "mcp_server/oauth/random_token.h"

namespace zav::mcp {

SessionRegistry::SessionRegistry(SessionFactory factory, size_t capacity)
    : factory_(std::move(factory)), capacity_(capacity == 0 ? 1 : capacity) {}

std::pair<std::string, std::shared_ptr<McpHandler>> SessionRegistry::open() {
  std::string id = random_token("");
  auto handler = factory_();
  std::lock_guard lock(mutex_);
  while (sessions_.size() >= capacity_) {
    sessions_.erase(recency_.back());
    recency_.pop_back();
  }
  recency_.push_front(id);
  sessions_.emplace(id, Entry{handler, recency_.begin()});
  return {id, handler};
}

std::shared_ptr<McpHandler> SessionRegistry::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  recency_.splice(recency_.begin(), recency_, it->second.recency);
  return it->second.handler;
}

bool SessionRegistry::close(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  recency_.erase(it->second.recency);
  sessions_.erase(it);
  return true;
}

size_t SessionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace zav::mcp
