/*
 * Opens one blocking IPv4 TCP connection to the loopback address and offers blocking and
 * non-blocking sends and reads over it. A failed connect is only recorded in connected_, not
 * thrown, so every later call works on a socket that may be unconnected. mcp_post builds the text
 * of an HTTP request for the MCP endpoint.
 */
#include "support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zav::test {

RawConnection::RawConnection(uint16_t port, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect, so the small buffer already applies when the connection is set up.
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  // The 30 s receive timeout makes a blocking recv give up, which ends read_until on a silent
  // server.
  timeval limit{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

ssize_t RawConnection::send_some(std::string_view bytes) {
  ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // A full send buffer reports 0 bytes, not an error.
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return n;
}

std::string RawConnection::read_until(const std::string& marker) {
  std::string got;
  char buffer[4096];
  // The whole text is searched each time, so a marker split across two reads is still found.
  while (got.find(marker) == std::string::npos) {
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

std::string RawConnection::take_now(bool* closed) {
  std::string got;
  char buffer[4096];
  if (closed) *closed = false;
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // n == 0 is an orderly close; any error other than "no data yet" also counts as closed.
    if (closed) *closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    return got;
  }
}

std::string mcp_post(const std::string& body, const std::string& session, const std::string& accept) {
  std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: " + accept +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // The session headers are added only when a session is given; Content-Length is the body's size
  // in bytes.
  if (!session.empty()) head += "Mcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: 2025-11-25\r\n";
  return head + "\r\n" + body;
}

}  // namespace zav::test
