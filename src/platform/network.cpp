// Network adapters (getifaddrs), the neighbour table (/proc/net/arp),
// resolution with a time-limit and TCP port checks with a time-limit.
#include "platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/files.h"

namespace zav::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string ipv4_text(const sockaddr* address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
  return text;
}

// getifaddrs gives one entry per address, so an interface appears several times; this finds it by
// name or appends it, and each interface shows once in the list with its addresses gathered.
NetworkInterface& interface_named(std::vector<NetworkInterface>& list, const char* name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const NetworkInterface& i) { return i.name == name; });
  if (it != list.end()) return *it;
  return list.emplace_back(NetworkInterface{.name = name});
}

// One getaddrinfo call that the caller may stop waiting for. getaddrinfo
// cannot be cancelled, so it runs on a detached thread that owns its share
// of this state and frees the answer if nobody takes it.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  int rc = 0;
  int saved_errno = 0;
  // The answer stays owned here until the caller takes it; after a timeout, the last holder frees
  // it in the destructor.
  addrinfo* found = nullptr;
  ~PendingLookup() {
    if (found) freeaddrinfo(found);
  }
};

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// An address text needs no resolver, and a sweep would otherwise start a
// lookup thread per address.
AddrInfoList numeric_address(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST makes getaddrinfo fail on a name instead of asking the resolver, and the caller
  // then falls back to the thread.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return nullptr;
  return AddrInfoList(found);
}

Result<AddrInfoList> resolve_within(const std::string& host, uint16_t port, std::chrono::milliseconds limit) {
  if (AddrInfoList numeric = numeric_address(host, port)) return numeric;
  // The caller and the thread share this state: whichever drops it last frees it and any list
  // still in it.
  auto pending = std::make_shared<PendingLookup>();
  try {
    // host and port are copied into the thread, which may outlive this call.
    std::thread([pending, host, port] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
      std::lock_guard lock(pending->mutex);
      pending->rc = rc;
      // errno is kept with the code because EAI_SYSTEM alone does not say what failed.
      pending->saved_errno = errno;
      pending->found = found;
      pending->done = true;
      pending->done_signal.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Error(ErrorKind::unavailable, std::string("could not start the resolver: ") + e.what());
  }
  std::unique_lock lock(pending->mutex);
  // The predicate covers wakeups that come before the answer; on timeout the thread keeps running
  // and its late answer is freed with the state.
  if (!pending->done_signal.wait_for(lock, limit, [&] { return pending->done; }))
    return Error(ErrorKind::timed_out, "the resolver did not answer in time");
  if (pending->rc != 0)
    return Error(ErrorKind::not_found,
                 pending->rc == EAI_SYSTEM ? std::strerror(pending->saved_errno) : gai_strerror(pending->rc));
  // exchange leaves found null, so the destructor does not free the list now held by AddrInfoList.
  return AddrInfoList(std::exchange(pending->found, nullptr));
}

// Rounded up: poll() must not give up before the deadline.
int remaining_ms(Clock::time_point deadline) {
  // For example, 0.4 ms left becomes 1 ms, not 0, which would make poll return at once.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool connects_within(const addrinfo* ai, std::chrono::milliseconds limit) {
  // Non-blocking, so connect returns EINPROGRESS instead of waiting for the peer.
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return false;
  bool connected = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
  if (!connected && errno == EINPROGRESS) {
    const auto deadline = Clock::now() + limit;
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
      // Each retry after EINTR waits only for the time still left before the deadline.
      rc = ::poll(&p, 1, remaining_ms(deadline));
    } while (rc < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof(err);
    // A writable socket may be a failed connection; SO_ERROR tells success from refusal. rc 0 is
    // the timeout.
    connected = rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return connected;
}

}  // namespace

Result<std::vector<NetworkInterface>> list_network_interfaces() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return Error(ErrorKind::io, std::string("getifaddrs: ") + std::strerror(errno));
  std::vector<NetworkInterface> list;
  for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    NetworkInterface& it = interface_named(list, entry->ifa_name);
    // Each entry of the same name sets these flags again; the last entry's flags remain.
    it.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    it.admin_up = (entry->ifa_flags & IFF_UP) != 0;
    it.running = it.admin_up && (entry->ifa_flags & IFF_RUNNING) != 0;
    // Entries without an address, or with a non-IPv4 one, still add the interface, just with no
    // address.
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) it.ipv4.push_back(ipv4_text(entry->ifa_addr));
  }
  freeifaddrs(all);
  return list;
}

Result<std::string> read_neighbour_table() { return read_file("/proc/net/arp"); }

Result<std::vector<std::string>> resolve_ipv4(const std::string& host, std::chrono::milliseconds limit) {
  // Port 0: only addresses are wanted, not a service.
  auto list = resolve_within(host, 0, limit);
  if (!list) return std::move(list).error();
  std::vector<std::string> addresses;
  // The lookup asks for any family, so IPv6 answers are dropped here; only IPv6 answers give an
  // empty list.
  for (const addrinfo* ai = list->get(); ai != nullptr; ai = ai->ai_next)
    if (ai->ai_family == AF_INET) addresses.push_back(ipv4_text(ai->ai_addr));
  return addresses;
}

bool tcp_port_open(const std::string& host, uint16_t port, std::chrono::milliseconds connect_limit,
                   std::chrono::milliseconds resolve_limit) {
  // Each address gets its own full connect_limit in turn, so three unreachable addresses can take
  // three limits after the resolution.
  auto list = resolve_within(host, port, resolve_limit);
  if (!list) return false;
  for (const addrinfo* ai = list->get(); ai != nullptr; ai = ai->ai_next)
    if (connects_within(ai, connect_limit)) return true;
  return false;
}

}  // namespace zav::platform
