#include "mcp_server/protocol/session_registry.h"

#include "mcp_server/oauth/random_token.h"

namespace zav::mcp {

SessionRegistry::SessionRegistry(SessionFactory factory, SessionLimits limits, SessionClock clock)
    : factory_(std::move(factory)), limits_(limits), clock_(std::move(clock)) {
  if (limits_.max_sessions == 0) limits_.max_sessions = 1;
}

bool SessionRegistry::make_room(std::chrono::steady_clock::time_point now) {
  if (sessions_.size() < limits_.max_sessions) return true;
  auto longest_unused = sessions_.find(recency_.back());
  if (now - longest_unused->second.last_used < limits_.idle) return false;
  sessions_.erase(longest_unused);
  recency_.pop_back();
  return true;
}

std::optional<std::pair<std::string, std::shared_ptr<McpHandler>>> SessionRegistry::open() {
  std::string id = random_token("");
  auto handler = factory_();
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (!make_room(now)) return std::nullopt;
  recency_.push_front(id);
  sessions_.emplace(id, Entry{handler, recency_.begin(), now});
  return std::pair{id, handler};
}

std::shared_ptr<McpHandler> SessionRegistry::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  recency_.splice(recency_.begin(), recency_, it->second.recency);
  it->second.last_used = clock_();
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
