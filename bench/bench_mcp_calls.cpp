// Sequential MCP tools/call round trips over one session against the real
// `zav mcp`, beside the same figures for a reference server written with the
// official TypeScript SDK serving one trivial tool, measured in the same run:
// calls per second, server CPU time per call and the server's peak RSS.
//
// Usage: bench_mcp_calls [calls] [--zav PATH] [--source DIR]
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

#include <httplib.h>

#include "base/error.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Figures {
  double calls_per_second = 0;
  double cpu_us_per_call = 0;
  double peak_rss_mib = 0;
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

Figures measure(const std::vector<std::string>& command, uint16_t port, int calls) {
  auto child = zav::platform::start_piped(command[0], command);
  if (!child.ok()) fail("could not start " + command[0] + ": " + child.error().message());
  pid_t pid = child->pid();

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!client.Get("/health") && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  httplib::Headers headers{{"Accept", "application/json, text/event-stream"}};
  auto init = client.Post("/mcp", headers,
                          R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
                          "application/json");
  if (!init || init->status != 200) fail("initialize failed against " + command[0]);
  headers.emplace("Mcp-Session-Id", init->get_header_value("Mcp-Session-Id"));
  headers.emplace("Mcp-Protocol-Version", "2025-06-18");
  client.Post("/mcp", headers, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "application/json");

  auto call = [&](int id) {
    std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"method":"tools/call","params":{"name":"debug_stop","arguments":{}}})";
    auto res = client.Post("/mcp", headers, body, "application/json");
    if (!res || res->status != 200 || res->body.find("\"result\"") == std::string::npos)
      fail("a tools/call failed against " + command[0]);
  };
  for (int i = 0; i < 200; ++i) call(i + 1);  // warm-up

  double cpu_before = cpu_seconds(pid);
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) call(1000 + i);
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = cpu_seconds(pid) - cpu_before;

  Figures figures{calls / wall, cpu * 1e6 / calls, peak_rss_mib(pid)};
  child->kill_group();
  (void)child->reap();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 10000;
  fs::path self = fs::canonical("/proc/self/exe");
  fs::path zav = self.parent_path() / "zav";
  fs::path source = source_dir_from_cache(self.parent_path());
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--zav" && i + 1 < argc) zav = argv[++i];
    else if (arg == "--source" && i + 1 < argc) source = argv[++i];
    else if (std::atoi(argv[i]) > 0) calls = std::atoi(argv[i]);
  }
  fs::path reference = source / "tests" / "interop" / "reference_server.mjs";
  if (!fs::exists(zav)) fail("no zav binary at " + zav.string());
  if (!fs::exists(source / "tests" / "interop" / "node_modules")) fail("run scripts/setup.sh first (tests/interop)");
  auto node = zav::platform::find_executable("node");
  if (!node) fail("node is not on PATH");

  // The server gets a state folder of its own, never the user's.
  auto temp = zav::platform::private_temp_dir();
  if (!temp.ok()) fail(temp.error().message());
  fs::path state = *temp / ("bench_mcp_calls_" + std::to_string(::getpid()));
  fs::create_directories(state);
  zav::platform::set_env_var("ZAV_CONFIG_DIR", state.string());

  uint16_t zav_port = free_port();
  Figures ours = measure({zav.string(), "mcp", "--port", std::to_string(zav_port)}, zav_port, calls);
  uint16_t ref_port = free_port();
  Figures theirs = measure({node->string(), reference.string(), std::to_string(ref_port)}, ref_port, calls);
  fs::remove_all(state);

  std::printf("%d sequential tools/call round trips of `debug_stop` over one session (JSON answers, keep-alive)\n",
              calls);
  std::printf("%-34s %12s %16s %16s\n", "server", "calls/s", "CPU us/call", "peak RSS MiB");
  std::printf("%-34s %12.0f %16.1f %16.1f\n", "zav mcp (C++)", ours.calls_per_second, ours.cpu_us_per_call,
              ours.peak_rss_mib);
  std::printf("%-34s %12.0f %16.1f %16.1f\n", "reference (TypeScript SDK, node)", theirs.calls_per_second,
              theirs.cpu_us_per_call, theirs.peak_rss_mib);
  return 0;
}
