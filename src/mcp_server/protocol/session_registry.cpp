/*
 * Keeps open sessions in a map and their ids in a list ordered by recency, all under one mutex in
 * a shared State. Each entry holds its list position, its running-call count and its last use.
 * Calls hold the State weakly, so a Call that ends after the registry is gone does nothing. When
 * the table is full, open evicts the least recently used session that has no running call and has
 * been idle at least limits_.idle.
 */
#include "mcp_server/protocol/session_registry.h"

#include "mcp_server/oauth/random_token.h"

namespace zav::mcp {

SessionRegistry::SessionRegistry(SessionFactory factory, SessionLimits limits, SessionClock clock)
    : factory_(std::move(factory)), limits_(limits), state_(std::make_shared<State>(std::move(clock))) {
  // With zero, make_room could never find room, even in an empty table, and every open would fail.
  if (limits_.max_sessions == 0) limits_.max_sessions = 1;
}

void SessionRegistry::State::touch(Entry& entry, std::chrono::steady_clock::time_point now) {
  // splice moves the node to the front without invalidating the iterator kept in the entry.
  recency.splice(recency.begin(), recency, entry.recency);
  entry.last_used = now;
}

bool SessionRegistry::make_room(std::chrono::steady_clock::time_point now) {
  State& state = *state_;
  if (state.sessions.size() < limits_.max_sessions) return true;
  // A session whose call runs is in use, however long ago its request came:
  // it goes to the front, and the next longest unused is looked at.
  for (size_t looked = 0; looked < state.sessions.size(); ++looked) {
    auto longest_unused = state.sessions.find(state.recency.back());
    Entry& entry = longest_unused->second;
    if (entry.calls > 0) {
      state.touch(entry, now);
      continue;
    }
    // The back is the least recently used, so no session further back exists. With idle at 600 s,
    // a session last used 599 s ago refuses the new one.
    if (now - entry.last_used < limits_.idle) return false;
    state.sessions.erase(longest_unused);
    state.recency.pop_back();
    return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::shared_ptr<McpHandler>>> SessionRegistry::open() {
  // The id and handler are made before the lock is taken, so the factory never runs under it; a
  // refused open discards the handler.
  std::string id = random_token("");
  auto handler = factory_();
  std::lock_guard lock(state_->mutex);
  const auto now = state_->clock();
  if (!make_room(now)) return std::nullopt;
  state_->recency.push_front(id);
  state_->sessions.emplace(id, Entry{handler, state_->recency.begin(), now});
  return std::pair{id, handler};
}

std::shared_ptr<McpHandler> SessionRegistry::find(std::string_view id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sessions.find(id);
  if (it == state_->sessions.end()) return nullptr;
  state_->touch(it->second, state_->clock());
  return it->second.handler;
}

SessionRegistry::Call SessionRegistry::begin_call(std::string_view id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sessions.find(id);
  if (it == state_->sessions.end()) return Call();
  ++it->second.calls;
  return Call(state_, it->first);
}

SessionRegistry::Call::~Call() {
  // A default or moved-from Call holds an empty weak pointer and returns here.
  auto state = state_.lock();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  auto it = state->sessions.find(id_);
  if (it == state->sessions.end()) return;  // ended meanwhile
  --it->second.calls;
  state->touch(it->second, state->clock());
}

bool SessionRegistry::close(std::string_view id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sessions.find(id);
  if (it == state_->sessions.end()) return false;
  // The list node goes through the entry's stored iterator, which must be read before the entry
  // itself is erased.
  state_->recency.erase(it->second.recency);
  state_->sessions.erase(it);
  return true;
}

size_t SessionRegistry::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions.size();
}

}  // namespace zav::mcp
