#pragma once
// A raw TCP connection to a server on 127.0.0.1, for tests that play a client
// no library would be: one that sends a request a byte at a time, never reads
// its answer, or keeps its receive buffer tiny. Closed with the object.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zav::test {

class RawConnection {
 public:
  // `receive_buffer`, when set, is the socket's receive buffer: the server
  // then has little room to hand an answer that is not read.
  explicit RawConnection(uint16_t port, int receive_buffer = 0);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send_all(std::string_view bytes);
  // Sends what the socket takes now, without waiting; -1 once the connection is gone.
  ssize_t send_some(std::string_view bytes);
  // Reads until `marker` has arrived (or the peer closes or goes quiet for 30 s).
  std::string read_until(const std::string& marker);
  // What has arrived so far, without waiting; `closed` tells whether the peer
  // has closed the connection after it.
  std::string take_now(bool* closed = nullptr);
  void close();

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A request with its body, as a client sends it to the MCP endpoint.
std::string mcp_post(const std::string& body, const std::string& session = "",
                     const std::string& accept = "application/json");

}  // namespace zav::test
