/*
 * Helpers for the init end-to-end tests: confining a bench's environment to its own bin folder,
 * ending the detached MCP server named by its pid file, symlinking host programs into the bench, a
 * private network namespace, and a bound port that never answers. Process checks read /proc, so a
 * process counts as ended once its entry is gone or shows the zombie state. PrivateNetwork keeps
 * one sleeping holder process alive, and inside() builds nsenter commands aimed at that holder's
 * pid. Those commands only reach a working namespace once ready() is true.
 */
#include "support/init_bench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace zav::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A fixed system PATH, so that sh, ip, unshare and nsenter are found whatever the bench's own PATH
// holds.
const char* kSystemPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// Gone, or ended and waiting only for whoever adopted it to reap it.
bool process_gone(pid_t pid) {
  // The state letter follows the ')' that closes the command name, plus one space. rfind is used
  // because the name itself may contain ')'. For example, in "1234 (zav) Z 1 …" the ')' is at
  // index 9 and index 11 holds 'Z'. An empty read is taken to mean the entry is gone.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Polls every 50 ms and returns false once `limit` has passed with the process still present.
bool wait_gone(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace

// PATH is replaced rather than extended, so only programs placed in the bench's bin folder
// resolve.
void keep_to_own_tools(ZavBench& bench, uint16_t mcp_port) {
  bench.env["PATH"] = bench.bin().string();
  bench.env["ZAV_NO_NUDGE"] = "1";
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  bench.env["ZAV_LOCAL_MCP_PORT"] = std::to_string(mcp_port);
}

bool stop_background_server(const ZavBench& bench) {
  fs::path pid_file = bench.state() / "mcp.pid";
  if (!fs::exists(pid_file)) return false;
  // The pid file is removed before anything else, so a second call returns false. A pid of zero or
  // less is refused because kill would then signal a whole process group.
  pid_t pid = static_cast<pid_t>(std::stol(read_file(pid_file)));
  fs::remove(pid_file);
  if (pid <= 0) return false;
  if (process_gone(pid)) return true;
  // The number may belong to some other process by now: only a zav server is ended.
  std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  // /proc cmdline separates arguments with NUL bytes. The explicit length of 12 keeps the embedded
  // NULs, which the plain char* constructor would cut at the first byte. The match requires "mcp
  // --host" as whole, consecutive arguments after the program name.
  if (cmdline.find(std::string("\0mcp\0--host\0", 12)) == std::string::npos) return false;
  ::kill(pid, SIGTERM);
  // A SIGTERM followed by up to 60 s of waiting. Only this path returns true; a server that needed
  // SIGKILL returns false.
  if (wait_gone(pid, 60s)) return true;
  // One that ignores the request to end is a fault, but must not outlive the test.
  ::kill(pid, SIGKILL);
  (void)wait_gone(pid, 60s);
  return false;
}

// For each name, the first of /usr/bin and /bin that has it is linked under the same name. A name
// found in neither is skipped silently.
void link_host_programs(const ZavBench& bench, const std::vector<std::string>& names) {
  fs::create_directories(bench.bin());
  for (const std::string& name : names)
    for (const char* dir : {"/usr/bin", "/bin"})
      if (fs::exists(fs::path(dir) / name)) {
        fs::create_symlink(fs::path(dir) / name, bench.bin() / name);
        break;
      }
}

// Rooted at ZAV_SOURCE_DIR.
fs::path interop_bin_dir() { return fs::path(ZAV_SOURCE_DIR) / "tests" / "interop" / "node_modules" / ".bin"; }

PrivateNetwork::PrivateNetwork(const fs::path& log, const std::vector<std::string>& extra_addresses) {
  std::string script = std::string("PATH=") + kSystemPath + "; ip link set lo up";
  for (const std::string& address : extra_addresses) script += " && ip addr add " + address + "/32 dev lo";
  script += " && echo ready && exec sleep 100000";
  holder_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{"/usr/bin/unshare", "-rn", "sh", "-c", script},
                                                log);
  ready_ = holder_->wait_for_log("ready\n", 120s);
}

// A trial run of the same unshare, which also checks that nsenter is on the system PATH. Status 0
// requires both to succeed.
bool PrivateNetwork::available() {
  ProcessOptions options;
  options.env = {{"PATH", kSystemPath}};
  return run_process({"/usr/bin/unshare", "-rn", "sh", "-c", "ip link set lo up && command -v nsenter"}, options)
             .status == 0;
}

// Enters the holder's user and network namespaces by its pid, keeping the caller's credentials
// instead of switching to the namespace root.
std::vector<std::string> PrivateNetwork::inside(const std::vector<std::string>& argv) const {
  std::vector<std::string> full{"/usr/bin/nsenter", "-t", std::to_string(holder_->pid()), "-U", "-n",
                                "--preserve-credentials"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// If socket creation fails, bound_ is false without a bind being attempted.
UnansweredPort::UnansweredPort(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // No SO_REUSEADDR: a later bind of the same port must fail.
  bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// The descriptor is closed only if the socket was created.
UnansweredPort::~UnansweredPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zav::test
