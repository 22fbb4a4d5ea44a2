#pragma once
// The server's open connections, held to a most. Those still waiting for a
// request, or for the rest of one, are kept in the order they began to wait:
// when a newcomer finds no room, the one that has waited longest is closed for
// it. A connection whose request is in is served to its end.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace zav::mcp {

class ConnectionSlots;

// One connection's place, held for its life.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&& other) noexcept;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ~ConnectionSlot();

  // From now on it waits for a request, or a request has begun to arrive: it
  // goes to the end of the line of those that may be closed for a newcomer.
  void waiting();
  // Its request is in: it is served to the end.
  void busy();

  struct Entry;

 private:
  friend class ConnectionSlots;
  ConnectionSlot(ConnectionSlots* slots, std::shared_ptr<Entry> entry) : slots_(slots), entry_(std::move(entry)) {}

  ConnectionSlots* slots_ = nullptr;
  std::shared_ptr<Entry> entry_;
};

class ConnectionSlots {
 public:
  explicit ConnectionSlots(size_t most) : most_(most) {}

  // A place for a new connection; `close` ends that connection, from any thread.
  ConnectionSlot take(std::function<void()> close);
  bool full() const;
  // Closes the connection that has waited longest; false when none waits.
  // Its place is free at once: its descriptor goes as soon as it has run.
  bool make_room();

 private:
  friend class ConnectionSlot;
  void line_up(const std::shared_ptr<ConnectionSlot::Entry>& entry, bool waits);
  void leave(const std::shared_ptr<ConnectionSlot::Entry>& entry);

  const size_t most_;
  mutable std::mutex mutex_;
  size_t open_ = 0;
  std::list<std::shared_ptr<ConnectionSlot::Entry>> waiting_;
};

}  // namespace zav::mcp
