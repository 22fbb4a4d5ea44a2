#pragma once
// A pseudo-terminal pair standing in for a board on a serial port: the
// program opens port() like a device, the test plays the board on the peer
// side. The test keeps a descriptor of the port side open as well, so the
// pair lives on between the program's opens and what the peer writes waits
// in the port's input queue.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "support/process_runner.h"

namespace zav::test {

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& port() const { return port_; }
  int peer_fd() const { return peer_; }
  int port_fd() const { return port_side_; }

  // The board sends bytes (blocks while the port's queue is full).
  void send(std::string_view bytes);
  // The board floods: sends up to `bytes` of filler as fast as the port takes
  // them, until `stop` is set; gives the number sent. Never blocks for long,
  // so a flood nobody reads any more ends at `stop`.
  size_t flood(size_t bytes, const std::atomic<bool>& stop);
  // The same with `bytes` themselves: sends them as the port takes them,
  // until `stop` is set; gives the number sent.
  size_t send_until(std::string_view bytes, const std::atomic<bool>& stop);
  // Sends `pattern` over and over until `stop` is set: as fast as the port
  // takes it, or at `bytes_per_second` (a baud rate's tenth) when that is not
  // 0. `sent` counts the bytes as they go.
  void stream(std::string_view pattern, size_t bytes_per_second, const std::atomic<bool>& stop,
              std::atomic<size_t>& sent);
  // What the program wrote, collected until `quiet` passes with nothing new.
  std::string receive(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
  // Bytes sent by the peer that nobody has read yet.
  int unread_bytes() const;
  // Waits until the program has read everything the peer sent (or `limit` passed).
  bool wait_until_drained(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
  // The board goes away: closes the peer side, which hangs up the port.
  void unplug();
  // The output baud rate currently set on the port.
  unsigned port_baud() const;

 private:
  int peer_ = -1;
  int port_side_ = -1;
  std::string port_;
};

// Runs `command` while `board` floods its port with up to `bytes` of filler;
// the flood ends when the command has.
ProcessResult run_during_flood(PtyPair& board, size_t bytes, const std::function<ProcessResult()>& command);

}  // namespace zav::test
