/*
 * Small TCP checks built on getaddrinfo. They test whether a host and port accept a connection,
 * whether an address can be bound and listened on, and whether a name means only loopback. They
 * also report how much sent data a socket still holds. resolve gives each check its address list,
 * which AddrInfoDeleter frees when the list goes out of scope.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zav::platform {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

Result<AddrInfoList> resolve(const std::string& host, uint16_t port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // Brackets are removed first, so "[::1]" is looked up as "::1"; the port goes in as its decimal
  // text.
  int rc = getaddrinfo(bare_host(host).c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno; other codes have their own text.
    std::string message = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return Error(message);
  }
  return AddrInfoList(found);
}

std::string errno_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

}  // namespace

std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool tcp_connects(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  auto list = resolve(host, port, false);
  if (!list.ok() || !list.value()) return false;
  // Only the first address returned is tried.
  const addrinfo* first = list.value().get();
  int fd = ::socket(first->ai_family, first->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, first->ai_protocol);
  if (fd < 0) return false;
  bool connected = false;
  int rc = ::connect(fd, first->ai_addr, first->ai_addrlen);
  if (rc == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // poll also reports a failed connection as ready, so SO_ERROR decides, and only zero means
    // connected. A time-out or poll error leaves connected false.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof(err);
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return connected;
}

Status check_tcp_bindable(const std::string& host, uint16_t port) {
  auto list = resolve(host, port, true);
  if (!list.ok()) return std::move(list).error();
  if (!list.value()) return Error("could not resolve to any address");
  std::string last_error = "could not resolve to any address";
  for (const addrinfo* ai = list.value().get(); ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = errno_text(errno);
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // The first address that both binds and listens ends the check; the socket is closed, so the
    // port is only probed, not held.
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 1) == 0) {
      ::close(fd);
      return Status::success();
    }
    last_error = errno_text(errno);
    ::close(fd);
  }
  // When every address failed, the error of the last one is reported.
  return Error(last_error);
}

std::optional<bool> resolves_to_loopback_only(const std::string& host) {
  auto list = resolve(host, 0, true);
  if (!list.ok() || !list.value()) return std::nullopt;
  for (const addrinfo* ai = list.value().get(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) return false;
    } else if (ai->ai_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return false;
    } else {
      // Any other address family makes the answer false, as does a single non-loopback address.
      return false;
    }
  }
  return true;
}

std::optional<size_t> unacknowledged_bytes(int socket) {
  int queued = 0;
  // SIOCOUTQ gives the kernel's count of bytes still in the socket's send queue; a failed call or
  // a negative count gives none.
  if (::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<size_t>(queued);
}

}  // namespace zav::platform
