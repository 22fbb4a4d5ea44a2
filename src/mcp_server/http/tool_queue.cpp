/*
 * Admits tool calls against two bounds at once. One is a count of calls waiting, kept under
 * mutex_; the other is a byte total of parsed requests, kept in a RoomBudget that is never asked
 * to queue. A ToolTicket leaves the count when started or dropped, but gives its bytes back only
 * when dropped.
 */
#include "mcp_server/http/tool_queue.h"

namespace zav::mcp {

ToolTicket::ToolTicket(ToolTicket&& other) noexcept : queue_(other.queue_), share_(std::move(other.share_)) {
  other.queue_ = nullptr;
}

// A ticket dropped before it starts still leaves the count. started() clears queue_, so each
// ticket leaves only once.
ToolTicket::~ToolTicket() { started(); }

void ToolTicket::started() {
  if (queue_) queue_->leave();
  queue_ = nullptr;
}

ToolQueue::ToolQueue(size_t most_waiting, size_t threads, size_t held_total, std::function<void()> drained)
    : most_waiting_(most_waiting), threads_(threads), held_(held_total, std::move(drained)) {}

Result<ToolTicket, std::string> ToolQueue::enter(size_t bytes) {
  std::lock_guard lock(mutex_);
  if (waiting_ >= most_waiting_)
    return Fail("too many tool calls waiting (at most " + std::to_string(most_waiting_) + " wait for one of the " +
                std::to_string(threads_) + " tool threads)");
  // claim_now grants or refuses at once, so a call never waits here for memory.
  Room share = held_.claim_now(bytes);
  if (!share.granted())
    return Fail("the tool calls waiting and running hold too much (at most " + std::to_string(held_.total() >> 20) +
                " MiB of parsed requests)");
  ++waiting_;
  return ToolTicket(this, std::move(share));
}

void ToolQueue::leave() {
  std::lock_guard lock(mutex_);
  --waiting_;
}

}  // namespace zav::mcp
