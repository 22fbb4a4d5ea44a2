// The MCP server under the official TypeScript SDK client (run by Node, which
// offers compression as real clients do), beside a reference server written
// with the same SDK, measured in the same run:
// - 200 concurrent sessions (initialize, list, call, delete): wall time;
// - 10,000 sequential tools/call round trips over one session: server CPU
//   time per call and the server's peak RSS.
//
// Usage: bench_mcp_calls [calls] [--sessions N] [--zav PATH] [--source DIR]
// The zav binary defaults to the one beside this program; the source folder
// (for tests/interop) to the one named in this build folder's CMakeCache.txt.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/tcp.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Figures {
  double concurrent_ms = 0;     // the client's wall time for the concurrent sessions
  double sequential_ms = 0;     // the client's wall time for the sequential calls
  double cpu_us_per_call = 0;   // server CPU over the sequential run, per call
  double peak_rss_mib = 0;      // server peak RSS at the end of the sequential run
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_mcp_calls: %s\n", why.c_str());
  std::exit(1);
}

uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    fail("no free port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

// User plus system CPU seconds of a process so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double peak_rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string source_dir_from_cache(const fs::path& build_dir) {
  std::ifstream in(build_dir / "CMakeCache.txt");
  std::string line;
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return "";
}

struct Server {
  zav::platform::PipedChild child;
  std::string url;
};

Server start_server(const std::vector<std::string>& command, uint16_t port) {
  auto child = zav::platform::start_piped(command[0], command, zav::platform::ChildStdin::empty);
  if (!child.ok()) fail("could not start " + command[0] + ": " + child.error().message());
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!zav::platform::tcp_connects("127.0.0.1", port, std::chrono::milliseconds(200))) {
    if (Clock::now() > deadline) fail(command[0] + " did not start listening");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Server{std::move(*child), "http://127.0.0.1:" + std::to_string(port) + "/mcp"};
}

void stop_server(Server& server) {
  server.child.kill_group();
  (void)server.child.reap();
}

// Runs the SDK client in one mode; gives its wall time in milliseconds.
double run_client(const fs::path& node, const fs::path& script, const std::string& mode, const std::string& url, int count) {
  auto child = zav::platform::start_piped(node, {node.string(), script.string(), mode, url, std::to_string(count)},
                                          zav::platform::ChildStdin::empty);
  if (!child.ok()) fail("could not start node: " + child.error().message());
  auto err = child->take_stderr();
  std::string err_text;
  std::thread drain([&] { err_text = err.read_to_end(); });
  std::string out = child->take_stdout().read_to_end();
  drain.join();
  auto status = child->reap();
  if (!status.ok() || *status != 0) fail("the " + mode + " client failed against " + url + ":\n" + err_text);
  try {
    return nlohmann::json::parse(out).at("wallMs").get<double>();
  } catch (const std::exception&) {
    fail("the " + mode + " client printed no timing: " + out);
  }
}

Figures measure(const std::vector<std::string>& command, const fs::path& node, const fs::path& script, int sessions,
                int calls) {
  Figures figures;
  {
    uint16_t port = free_port();
    std::vector<std::string> argv = command;
    argv.push_back(std::to_string(port));
    Server server = start_server(argv, port);
    figures.concurrent_ms = run_client(node, script, "concurrent", server.url, sessions);
    stop_server(server);
  }
  // A fresh server, so that its peak RSS is the sequential run's own.
  uint16_t port = free_port();
  std::vector<std::string> argv = command;
  argv.push_back(std::to_string(port));
  Server server = start_server(argv, port);
  pid_t pid = server.child.pid();
  double cpu_before = cpu_seconds(pid);
  figures.sequential_ms = run_client(node, script, "sequential", server.url, calls);
  figures.cpu_us_per_call = (cpu_seconds(pid) - cpu_before) * 1e6 / calls;
  figures.peak_rss_mib = peak_rss_mib(pid);
  stop_server(server);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 10000;
  int sessions = 200;
  fs::path self = fs::canonical("/proc/self/exe");
  fs::path zav = self.parent_path() / "zav";
  fs::path source = source_dir_from_cache(self.parent_path());
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--zav" && i + 1 < argc) zav = argv[++i];
    else if (arg == "--source" && i + 1 < argc) source = argv[++i];
    else if (arg == "--sessions" && i + 1 < argc) sessions = std::max(1, std::atoi(argv[++i]));
    else if (std::atoi(argv[i]) > 0) calls = std::atoi(argv[i]);
  }
  fs::path interop = source / "tests" / "interop";
  if (!fs::exists(zav)) fail("no zav binary at " + zav.string());
  if (!fs::exists(interop / "node_modules")) fail("run scripts/setup.sh first (tests/interop)");
  auto node = zav::platform::find_executable("node");
  if (!node) fail("node is not on PATH");
  fs::path client = interop / "bench_client.mjs";

  // The server gets a state folder of its own, never the user's.
  auto temp = zav::platform::private_temp_dir();
  if (!temp.ok()) fail(temp.error().message());
  fs::path state = *temp / ("bench_mcp_calls_" + std::to_string(::getpid()));
  fs::create_directories(state);
  zav::platform::set_env_var("ZAV_CONFIG_DIR", state.string());

  Figures ours = measure({zav.string(), "mcp", "--port"}, *node, client, sessions, calls);
  Figures theirs = measure({node->string(), (interop / "reference_server.mjs").string()}, *node, client, sessions, calls);
  fs::remove_all(state);

  std::printf("The SDK client under Node (its fetch offers gzip, deflate, br) against each server in turn\n");
  std::printf("%-34s %14s %14s %14s %14s\n", "server", "concurrent s", "sequential s", "CPU us/call", "peak RSS MiB");
  std::printf("%-34s %14.2f %14.2f %14.1f %14.1f\n", "zav mcp (C++)", ours.concurrent_ms / 1000, ours.sequential_ms / 1000,
              ours.cpu_us_per_call, ours.peak_rss_mib);
  std::printf("%-34s %14.2f %14.2f %14.1f %14.1f\n", "reference (TypeScript SDK, node)", theirs.concurrent_ms / 1000,
              theirs.sequential_ms / 1000, theirs.cpu_us_per_call, theirs.peak_rss_mib);
  std::printf("\n%d concurrent sessions (initialize, list, call, delete): zav takes %.2fx the reference's wall time (target < 1)\n",
              sessions, ours.concurrent_ms / theirs.concurrent_ms);
  std::printf("%d sequential tools/call: zav CPU per call %.3fx the reference's (target <= 0.1), peak RSS %.3fx (target <= 0.2)\n",
              calls, ours.cpu_us_per_call / theirs.cpu_us_per_call, ours.peak_rss_mib / theirs.peak_rss_mib);
  return 0;
}
