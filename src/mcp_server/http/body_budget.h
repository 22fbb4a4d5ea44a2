#pragma once
// The memory for request bodies that all connections of the server share: a
// body that outgrows the small room its connection gives it goes on only with
// room from this one total, in the order the bodies asked, and gives it back
// once its request has been answered (its call run, however long it waited
// for a tool thread) or refused.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace zav::mcp {

class BodyBudget;

// One body's claim on the total: granted at once or later; dropping it gives
// the room back, or takes the claim out of the queue.
class BodyRoom {
 public:
  BodyRoom() = default;
  BodyRoom(BodyRoom&& other) noexcept;
  BodyRoom& operator=(BodyRoom&& other) noexcept;
  BodyRoom(const BodyRoom&) = delete;
  BodyRoom& operator=(const BodyRoom&) = delete;
  ~BodyRoom() { release(); }

  bool granted() const;
  void release();

  struct Claim;

 private:
  friend class BodyBudget;
  BodyRoom(BodyBudget* budget, std::shared_ptr<Claim> claim) : budget_(budget), claim_(std::move(claim)) {}

  BodyBudget* budget_ = nullptr;
  std::shared_ptr<Claim> claim_;
};

class BodyBudget {
 public:
  // `drained` runs when the bodies held go back to none after more than a
  // quarter of the total was held at once, on the thread that gave back last.
  explicit BodyBudget(size_t total, std::function<void()> drained = {})
      : total_(total), drained_(std::move(drained)) {}

  // Asks for `bytes` (at most the whole total). They are granted at once when
  // free and no earlier claim waits; otherwise the claim waits its turn, and
  // `wake` runs, on the thread that gave room back, once it is granted.
  BodyRoom claim(size_t bytes, std::function<void()> wake);

  // Grants nothing more and wakes no one: the server is going.
  void stop();

 private:
  friend class BodyRoom;
  void release(const std::shared_ptr<BodyRoom::Claim>& claim);

  const size_t total_;
  const std::function<void()> drained_;
  std::mutex mutex_;
  size_t held_ = 0;
  size_t peak_ = 0;  // the most held at once since the bodies last went back to none
  bool stopped_ = false;
  std::list<std::shared_ptr<BodyRoom::Claim>> waiting_;
};

}  // namespace zav::mcp
