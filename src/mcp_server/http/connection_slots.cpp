/*
 * Counts open connections against `most_` and keeps the waiting ones in the order they began to
 * wait. `take` counts a new slot, and each slot's destructor uncounts it through `leave`.
 * `waiting` and `busy` move an entry into or out of `waiting_`. `make_room` closes the front
 * entry.
 */
#include "mcp_server/http/connection_slots.h"

namespace zav::mcp {

struct ConnectionSlot::Entry {
  std::function<void()> close;
  bool counted = true;  // false once closed for a newcomer: its place is given away already
  bool listed = false;
  // Valid only while `listed` is true; it lets an entry be moved or erased without searching the
  // list.
  std::list<std::shared_ptr<Entry>>::iterator place;
};

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : slots_(other.slots_), entry_(std::move(other.entry_)) {
  // With `slots_` null, the moved-from slot's destructor, `waiting` and `busy` do nothing, so the
  // entry is counted and uncounted once.
  other.slots_ = nullptr;
}

ConnectionSlot::~ConnectionSlot() {
  if (slots_ && entry_) slots_->leave(entry_);
}

void ConnectionSlot::waiting() {
  if (slots_) slots_->line_up(entry_, true);
}

void ConnectionSlot::busy() {
  if (slots_) slots_->line_up(entry_, false);
}

ConnectionSlot ConnectionSlots::take(std::function<void()> close) {
  auto entry = std::make_shared<ConnectionSlot::Entry>();
  entry->close = std::move(close);
  std::lock_guard lock(mutex_);
  ++open_;
  return ConnectionSlot(this, std::move(entry));
}

bool ConnectionSlots::full() const {
  std::lock_guard lock(mutex_);
  return open_ >= most_;
}

bool ConnectionSlots::make_room() {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return false;
    auto oldest = std::move(waiting_.front());
    waiting_.pop_front();
    oldest->listed = false;
    // Uncounted here, so a later `leave` or `line_up` for this entry neither decrements `open_`
    // again nor re-lists it.
    oldest->counted = false;
    --open_;
    close = oldest->close;
  }
  // Called after the mutex is released.
  close();
  return true;
}

void ConnectionSlots::line_up(const std::shared_ptr<ConnectionSlot::Entry>& entry, bool waits) {
  std::lock_guard lock(mutex_);
  if (!entry->counted) return;  // closed already
  // A listed entry is spliced to the back, so calling `waiting` again restarts its place in line.
  if (waits && entry->listed)
    waiting_.splice(waiting_.end(), waiting_, entry->place);
  else if (waits)
    entry->place = waiting_.insert(waiting_.end(), entry);
  else if (entry->listed)
    waiting_.erase(entry->place);
  entry->listed = waits;
}

void ConnectionSlots::leave(const std::shared_ptr<ConnectionSlot::Entry>& entry) {
  std::lock_guard lock(mutex_);
  if (entry->listed) waiting_.erase(entry->place);
  entry->listed = false;
  if (entry->counted) --open_;
  entry->counted = false;
}

}  // namespace zav::mcp
