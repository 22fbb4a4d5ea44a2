/*
 * Grants request-body room from one shared total in first-come order. Each claim is a shared Claim
 * held by the BodyRoom the caller keeps and, while it waits, by the queue. Dropping or releasing
 * the room hands it back through BodyBudget::release, which then grants queued claims front first.
 */
#include "mcp_server/http/body_budget.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace zav::mcp {

struct BodyRoom::Claim {
  size_t bytes = 0;
  // Atomic so granted() can read it without the budget's mutex.
  std::atomic<bool> granted{false};
  bool queued = false;
  // Valid only while queued is true.
  std::list<std::shared_ptr<Claim>>::iterator place;
  std::function<void()> wake;
};

// Nulling budget_ keeps the moved-from room from releasing the claim twice.
BodyRoom::BodyRoom(BodyRoom&& other) noexcept : budget_(other.budget_), claim_(std::move(other.claim_)) {
  other.budget_ = nullptr;
}

BodyRoom& BodyRoom::operator=(BodyRoom&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    claim_ = std::move(other.claim_);
    other.budget_ = nullptr;
  }
  return *this;
}

bool BodyRoom::granted() const { return claim_ && claim_->granted.load(); }

void BodyRoom::release() {
  if (budget_ && claim_) budget_->release(claim_);
  budget_ = nullptr;
  claim_.reset();
}

BodyRoom BodyBudget::claim(size_t bytes, std::function<void()> wake) {
  auto claim = std::make_shared<BodyRoom::Claim>();
  // A claim larger than the total shrinks to the total, so it can still be granted once everything
  // else has been given back.
  claim->bytes = std::min(bytes, total_);
  std::lock_guard lock(mutex_);
  // A non-empty queue sends even a claim that would fit to the back, keeping the order in which
  // bodies asked.
  if (waiting_.empty() && held_ + claim->bytes <= total_) {
    held_ += claim->bytes;
    peak_ = std::max(peak_, held_);
    claim->granted = true;
  } else {
    claim->wake = std::move(wake);
    claim->place = waiting_.insert(waiting_.end(), claim);
    claim->queued = true;
  }
  return BodyRoom(this, std::move(claim));
}

void BodyBudget::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Clearing queued keeps a later release from erasing through a stale iterator; the wakes of
  // dropped claims never run.
  for (auto& claim : waiting_) claim->queued = false;
  waiting_.clear();
}

void BodyBudget::release(const std::shared_ptr<BodyRoom::Claim>& claim) {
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
    // Once stopped, granted bytes are still subtracted, but no one is granted or woken.
    if (stopped_) return;
    // In turn: a large body first in line is not passed by smaller ones forever.
    while (!waiting_.empty() && held_ + waiting_.front()->bytes <= total_) {
      auto next = std::move(waiting_.front());
      waiting_.pop_front();
      next->queued = false;
      held_ += next->bytes;
      next->granted = true;
      wakes.push_back(std::move(next->wake));
    }
    peak_ = std::max(peak_, held_);
    if (held_ == 0) {
      // With a total of 100, a peak of 30 exceeds 25, so drained_ runs; a peak of 20 would not
      // trigger it.
      drained = peak_ > total_ / 4;
      peak_ = 0;
    }
  }
  // Wakes and drained_ run after the lock is dropped, so they may claim again without deadlocking.
  for (auto& wake : wakes) wake();
  if (drained && drained_) drained_();
}

}  // namespace zav::mcp
