#pragma once
// What the init end-to-end tests share: ending the background server that
// init leaves behind, a private network in which that server may take
// 127.0.0.1:3010, host programs made reachable from a bench's own PATH, and
// a port that is taken but answers nobody.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/background_process.h"
#include "support/zav_bench.h"

namespace zav::test {

// Keeps the bench's commands to its own bin folder (no real tool on the
// machine is reached), with no nudge or update check, and the local MCP
// server on `mcp_port`.
void keep_to_own_tools(ZavBench& bench, uint16_t mcp_port);

// Ends the detached server named in the bench's mcp.pid and waits until the
// process is gone (true at once when it already is). False when there was no
// pid file, the number names another program, or the process stayed.
bool stop_background_server(const ZavBench& bench);

// Links the machine's own programs (found under /usr/bin or /bin) into the
// bench's bin folder, for stand-ins written as shell scripts.
void link_host_programs(const ZavBench& bench, const std::vector<std::string>& names);

// The folder of the interop clients' node_modules/.bin, where `claude` lives.
std::filesystem::path interop_bin_dir();

// Private user and network namespaces with only a loopback interface, kept
// alive by a sleeping holder. Programs run inside through nsenter, so a
// server there can take a fixed port that the machine's other tests use.
class PrivateNetwork {
 public:
  // `extra_addresses` ("10.1.2.3") are added to the namespace's loopback
  // device: a program inside may bind one as its source and reach a server on
  // 0.0.0.0 as another machine of a network would.
  explicit PrivateNetwork(const std::filesystem::path& log, const std::vector<std::string>& extra_addresses = {});
  // Whether this user may make the namespaces (checked once, apart).
  static bool available();
  bool ready() const { return ready_; }
  // `argv` as run inside the namespaces.
  std::vector<std::string> inside(const std::vector<std::string>& argv) const;

 private:
  std::unique_ptr<BackgroundProcess> holder_;
  bool ready_ = false;
};

// A socket bound to 127.0.0.1:port that never listens: a connection there is
// refused, and nobody else can bind the port while the object lives.
class UnansweredPort {
 public:
  explicit UnansweredPort(uint16_t port);
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace zav::test
