#pragma once
// A long-running child for end-to-end tests of servers: started with a chosen
// environment, standard output and standard error kept apart in files, ended
// (with its process group) when the object goes.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/background_process.h"  // free_loopback_port

namespace zav::test {

// Limits the child runs under, set between fork and exec; none when unset.
struct ChildLimits {
  // Its address space in bytes: a server that runs away with memory fails
  // its allocations there instead of taking the machine's memory.
  std::optional<size_t> address_space = std::nullopt;
  // Its open descriptors, soft and hard limit alike.
  std::optional<size_t> open_files = std::nullopt;
};

class ServerChild {
 public:
  // `argv[0]` is the program's path. Output goes to files in `output_dir`.
  ServerChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::filesystem::path& output_dir, ChildLimits limits = {});
  ~ServerChild();
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  pid_t pid() const { return pid_; }
  // Polls until a TCP connection to 127.0.0.1:port opens, or the child exits.
  bool wait_until_listening(uint16_t port, std::chrono::milliseconds limit);
  // The exit status once the child has ended within `limit` (128 + signal).
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Standard error once it holds a whole line (the server announces itself
  // only after its socket listens), or as it is when the child ends or
  // `limit` passes.
  std::string stderr_line(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// Whether a TCP connection to 127.0.0.1:port opens now.
bool loopback_port_open(uint16_t port);
// Whether this machine has an IPv6 loopback to bind to.
bool ipv6_loopback_available();
// A kilobyte figure of /proc/<pid>/status, such as "VmHWM" (the peak RSS);
// -1 when there is none.
long status_kib(pid_t pid, const std::string& key);

}  // namespace zav::test
