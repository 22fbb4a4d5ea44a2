/*
 * Shares one byte total among claims. Each Room owns a shared Claim. The budget grants a claim at
 * once when it fits and nothing waits; otherwise it queues the claim first in, first out, and
 * grants queued claims as released or shrunk room makes them fit. Counts and the queue change only
 * under mutex_, while wake and drained callbacks run after it is unlocked. Stopping empties the
 * queue and leaves every later claim ungranted.
 */
#include "mcp_server/http/room_budget.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>

namespace zav::mcp {

struct Room::Claim {
  size_t bytes = 0;
  // Atomic because Room::granted() reads it without taking the budget's mutex.
  std::atomic<bool> granted{false};
  bool queued = false;
  // Valid only while `queued`; release() erases the claim from waiting_ through it without a
  // search.
  std::list<std::shared_ptr<Claim>>::iterator place;
  std::function<void()> wake;
};

Room::Room(Room&& other) noexcept : budget_(other.budget_), claim_(std::move(other.claim_)) { other.budget_ = nullptr; }

Room& Room::operator=(Room&& other) noexcept {
  if (this != &other) {
    // The claim held until now goes back first. Overwriting claim_ alone would drop it while its
    // bytes stay counted in held_.
    release();
    budget_ = other.budget_;
    claim_ = std::move(other.claim_);
    other.budget_ = nullptr;
  }
  return *this;
}

bool Room::granted() const { return claim_ && claim_->granted.load(); }

void Room::shrink_to(size_t bytes) {
  if (budget_ && claim_) budget_->shrink(*claim_, bytes);
}

void Room::release() {
  if (budget_ && claim_) budget_->release(claim_);
  budget_ = nullptr;
  claim_.reset();
}

bool RoomBudget::grant_at_once(Room::Claim& claim) {
  // Any queued claim blocks even a small one that would fit, so claims are granted in the order
  // they were asked for.
  if (stopped_ || !waiting_.empty() || held_ + claim.bytes > total_) return false;
  held_ += claim.bytes;
  peak_ = std::max(peak_, held_);
  claim.granted = true;
  return true;
}

Room RoomBudget::claim(size_t bytes, std::function<void()> wake) {
  auto claim = std::make_shared<Room::Claim>();
  // Capped at the total, so every claim fits once nothing else is held and can be granted in the
  // end.
  claim->bytes = std::min(bytes, total_);
  std::lock_guard lock(mutex_);
  if (!grant_at_once(*claim) && !stopped_) {
    claim->wake = std::move(wake);
    claim->place = waiting_.insert(waiting_.end(), claim);
    claim->queued = true;
  }
  return Room(this, std::move(claim));
}

Room RoomBudget::claim_now(size_t bytes) {
  auto claim = std::make_shared<Room::Claim>();
  claim->bytes = std::min(bytes, total_);
  std::lock_guard lock(mutex_);
  grant_at_once(*claim);
  return Room(this, std::move(claim));
}

Room RoomBudget::claim_waiting(size_t bytes) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable woken;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  Room room = claim(bytes, [wait] {
    {
      std::lock_guard lock(wait->mutex);
      wait->done = true;
    }
    wait->woken.notify_all();
  });
  {
    std::lock_guard lock(mutex_);
    // grant_waiting and stop clear `queued` under mutex_ before running wake, so a claim seen
    // unqueued here needs no wait. A claim still queued will set `done` later, and the predicate
    // catches a wake that runs before this thread sleeps.
    if (!room.claim_->queued) return room;  // granted, or the budget has stopped
  }
  std::unique_lock lock(wait->mutex);
  wait->woken.wait(lock, [&] { return wait->done; });
  return room;
}

void RoomBudget::stop() {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& claim : waiting_) {
      claim->queued = false;
      wakes.push_back(std::move(claim->wake));
    }
    waiting_.clear();
  }
  for (auto& wake : wakes)
    if (wake) wake();
}

void RoomBudget::release(const std::shared_ptr<Room::Claim>& claim) {
  std::vector<std::function<void()>> wakes;
  bool drained = false;
  {
    std::lock_guard lock(mutex_);
    if (claim->queued) {
      waiting_.erase(claim->place);
      claim->queued = false;
    } else if (claim->granted) {
      held_ -= claim->bytes;
    }
    // After stop nothing more is granted, and the queue stays as stop cleared it.
    if (stopped_) return;
    drained = grant_waiting(wakes);
  }
  wake(wakes, drained);
}

void RoomBudget::shrink(Room::Claim& claim, size_t bytes) {
  std::vector<std::function<void()>> wakes;
  bool drained = false;
  {
    std::lock_guard lock(mutex_);
    if (!claim.granted || claim.bytes <= bytes) return;
    held_ -= claim.bytes - bytes;
    claim.bytes = bytes;
    if (stopped_) return;
    drained = grant_waiting(wakes);
  }
  wake(wakes, drained);
}

bool RoomBudget::grant_waiting(std::vector<std::function<void()>>& wakes) {
  // In turn: a large claim first in line is not passed by smaller ones forever.
  while (!waiting_.empty() && held_ + waiting_.front()->bytes <= total_) {
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next->queued = false;
    held_ += next->bytes;
    next->granted = true;
    wakes.push_back(std::move(next->wake));
  }
  peak_ = std::max(peak_, held_);
  if (held_ != 0) return false;
  // Worked case: with a total of 64 MiB, a peak of 20 MiB passes the quarter (16 MiB), so drained
  // is reported as held_ reaches 0. A peak of 10 MiB only resets peak_.
  const bool drained = peak_ > total_ / 4;
  peak_ = 0;
  return drained;
}

void RoomBudget::wake(std::vector<std::function<void()>>& wakes, bool drained) {
  // Runs after mutex_ is unlocked, so a wake or drained callback that claims or releases room does
  // not lock the mutex a second time.
  for (auto& wake : wakes) wake();
  if (drained && drained_) drained_();
}

}  // namespace zav::mcp
