#pragma once
// The calls handed to the tool threads that have not run yet: held to a number
// waiting for a thread, and with the calls running, to a total of what their
// parsed requests hold. A call past either bound is refused at once, so that
// it holds neither a connection that newcomers may need nor memory.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "mcp_server/http/room_budget.h"

namespace zav::mcp {

class ToolQueue;

// One call's place: waiting until started(), holding its request's share
// until it is dropped.
class ToolTicket {
 public:
  ToolTicket() = default;
  ToolTicket(ToolTicket&& other) noexcept;
  ToolTicket& operator=(ToolTicket&&) = delete;
  ToolTicket(const ToolTicket&) = delete;
  ~ToolTicket();

  // A tool thread has taken the call up.
  void started();

 private:
  friend class ToolQueue;
  ToolTicket(ToolQueue* queue, Room share) : queue_(queue), share_(std::move(share)) {}

  ToolQueue* queue_ = nullptr;  // null once started
  Room share_;
};

class ToolQueue {
 public:
  // `drained` runs as the parsed requests' room goes back to none after a
  // large share of it was held.
  ToolQueue(size_t most_waiting, size_t threads, size_t held_total, std::function<void()> drained = {});

  // A place for a call whose request holds `bytes`, or why there is none.
  Result<ToolTicket, std::string> enter(size_t bytes);

 private:
  friend class ToolTicket;
  void leave();

  const size_t most_waiting_;
  const size_t threads_;
  RoomBudget held_;
  std::mutex mutex_;
  size_t waiting_ = 0;
};

}  // namespace zav::mcp
