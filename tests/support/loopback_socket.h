#pragma once
// A TCP socket bound to 127.0.0.1 on a system-chosen port, closed at the end:
// a port that nobody else takes meanwhile, listened on when a test says so.

#include <cstdint>
#include <string>

namespace zav::test {

struct LoopbackSocket {
  LoopbackSocket();
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd = -1;
  uint16_t port = 0;
};

}  // namespace zav::test
