#pragma once
// One total of memory that all connections of the server share: request
// bodies past the room their connection gives them, parsed requests waiting
// for a tool thread, answers waiting for their clients. Room is granted in the
// order it was asked for and given back once what it holds is gone.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace zav::mcp {

class RoomBudget;

// One claim on the total: granted at once or later; dropping it gives the
// room back, or takes the claim out of the queue.
class Room {
 public:
  Room() = default;
  Room(Room&& other) noexcept;
  Room& operator=(Room&& other) noexcept;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;
  ~Room() { release(); }

  bool granted() const;
  void release();
  // Gives back what a granted claim holds past `bytes`; the room it keeps is
  // then `bytes`. Nothing changes for a claim not granted or already smaller.
  void shrink_to(size_t bytes);

  struct Claim;

 private:
  friend class RoomBudget;
  Room(RoomBudget* budget, std::shared_ptr<Claim> claim) : budget_(budget), claim_(std::move(claim)) {}

  RoomBudget* budget_ = nullptr;
  std::shared_ptr<Claim> claim_;
};

class RoomBudget {
 public:
  // `drained` runs when the room held goes back to none after more than a
  // quarter of the total was held at once, on the thread that gave back last.
  explicit RoomBudget(size_t total, std::function<void()> drained = {}) : total_(total), drained_(std::move(drained)) {}

  size_t total() const { return total_; }

  // Asks for `bytes` (at most the whole total). They are granted at once when
  // free and no earlier claim waits; otherwise the claim waits its turn, and
  // `wake` runs, on the thread that gave room back, once it is granted (or
  // the budget stops).
  Room claim(size_t bytes, std::function<void()> wake);
  // The same without waiting: granted at once, or not granted and not queued.
  Room claim_now(size_t bytes);
  // The same, blocking the calling thread until the claim is granted; not
  // granted only when the budget has stopped.
  Room claim_waiting(size_t bytes);

  // Grants nothing more and wakes every claim that waits, ungranted: the
  // server is going.
  void stop();

 private:
  friend class Room;
  void release(const std::shared_ptr<Room::Claim>& claim);
  void shrink(Room::Claim& claim, size_t bytes);
  // Grants the claims first in line that fit now, and whether the room held
  // went back to none after a peak; under the lock.
  bool grant_waiting(std::vector<std::function<void()>>& wakes);
  // Runs what the granting outside the lock left to do.
  void wake(std::vector<std::function<void()>>& wakes, bool drained);
  // Grants the claim when it may go ahead of none and fits; under the lock.
  bool grant_at_once(Room::Claim& claim);

  const size_t total_;
  const std::function<void()> drained_;
  std::mutex mutex_;
  size_t held_ = 0;
  size_t peak_ = 0;  // the most held at once since the room last went back to none
  bool stopped_ = false;
  std::list<std::shared_ptr<Room::Claim>> waiting_;
};

}  // namespace zav::mcp
