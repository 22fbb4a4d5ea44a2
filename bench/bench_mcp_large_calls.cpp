// What a large tools/call costs the server: the SDK client (under Node) sends
// calls whose one text argument holds 0.5, 1 and 3 MiB of blank lines, over
// one session, to `zav mcp` and to the reference server written with the SDK
// (which answers each call with the length of what it got), in the same run
// and in turns. The figure is the server process's CPU per call, all its
// threads. zav runs `serial_write` by default: with no port set up it reads
// its arguments and answers at once, so the figure is what reading, parsing
// and handing over the arguments costs. `--tool diagnose` adds the crash
// classifier's own work on the text, which is not slight (about as much again).
//
// Usage: bench_mcp_large_calls [calls per size] [--rounds N] [--tool NAME] [--zav PATH] [--source DIR]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/tcp.h"

#include "server_process.h"

namespace {

using zav::bench::cpu_seconds;
using zav::bench::fail;
using zav::bench::free_port;
using zav::bench::median;
using zav::bench::source_dir_from_cache;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Server {
  zav::platform::PipedChild child;
  std::string url;
};

Server start_server(std::vector<std::string> command) {
  uint16_t port = free_port();
  command.push_back(std::to_string(port));
  auto child = zav::platform::start_piped(command[0], command, zav::platform::ChildStdin::empty);
  if (!child.ok()) fail("could not start " + command[0] + ": " + child.error().message());
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!zav::platform::tcp_connects("127.0.0.1", port, std::chrono::milliseconds(200))) {
    if (Clock::now() > deadline) fail(command[0] + " did not start listening");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Server{std::move(*child), "http://127.0.0.1:" + std::to_string(port) + "/mcp"};
}

// The server's CPU per call, in milliseconds, over `calls` calls carrying
// `bytes` of text; the client's own start and its session are outside it.
double cpu_ms_per_call(const std::vector<std::string>& command, const fs::path& node, const fs::path& script,
                       const std::string& tool, const std::string& argument, size_t bytes, int calls) {
  Server server = start_server(command);
  auto run = [&](int count) {
    std::vector<std::string> argv = {node.string(), script.string(), "large", server.url, std::to_string(count),
                                     tool, argument, std::to_string(bytes)};
    auto client = zav::platform::start_piped(node, argv, zav::platform::ChildStdin::empty);
    if (!client.ok()) fail("could not start node: " + client.error().message());
    auto err = client->take_stderr();
    std::string err_text;
    std::thread drain([&] { err_text = err.read_to_end(); });
    (void)client->take_stdout().read_to_end();
    drain.join();
    auto status = client->reap();
    if (!status.ok() || *status != 0) fail("the client failed against " + server.url + ":\n" + err_text);
  };
  // A client of one call first, so that its session and start-up are taken
  // off: the second client's work less the first's is `calls - 1` calls.
  double before = cpu_seconds(server.child.pid());
  run(1);
  double one = cpu_seconds(server.child.pid()) - before;
  before = cpu_seconds(server.child.pid());
  run(calls);
  double many = cpu_seconds(server.child.pid()) - before;
  server.child.kill_group();
  (void)server.child.reap();
  return (many - one) * 1e3 / (calls - 1);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 20;
  int rounds = 3;
  std::string tool = "serial_write";
  fs::path self = fs::canonical("/proc/self/exe");
  fs::path zav = self.parent_path() / "zav";
  fs::path source = source_dir_from_cache(self.parent_path());
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--zav" && i + 1 < argc) zav = argv[++i];
    else if (arg == "--source" && i + 1 < argc) source = argv[++i];
    else if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--tool" && i + 1 < argc) tool = argv[++i];
    else if (std::atoi(argv[i]) > 1) calls = std::atoi(argv[i]);
  }
  const std::string argument = tool == "serial_write" ? "data" : "serial_output";
  fs::path interop = source / "tests" / "interop";
  if (!fs::exists(zav)) fail("no zav binary at " + zav.string());
  if (!fs::exists(interop / "node_modules")) fail("run scripts/setup.sh first (tests/interop)");
  auto node = zav::platform::find_executable("node");
  if (!node) fail("node is not on PATH");
  auto env = zav::platform::find_executable("env");
  if (!env) fail("env is not on PATH");
  fs::path client = interop / "bench_client.mjs";

  // The server gets a state folder of its own, never the user's.
  auto temp = zav::platform::private_temp_dir();
  if (!temp.ok()) fail(temp.error().message());
  fs::path state = *temp / ("bench_mcp_large_calls_" + std::to_string(::getpid()));
  fs::create_directories(state);
  zav::platform::set_env_var("ZAV_CONFIG_DIR", state.string());

  struct Contender {
    const char* label;
    std::vector<std::string> command;
  };
  const std::vector<Contender> servers = {
      {"zav mcp (C++)", {zav.string(), "mcp", "--port"}},
      {"zav mcp, ZAV_POLICY=off", {env->string(), "ZAV_POLICY=off", zav.string(), "mcp", "--port"}},
      {"reference (TypeScript SDK, node)", {node->string(), (interop / "reference_server.mjs").string()}},
  };
  const std::vector<std::pair<const char*, size_t>> sizes = {
      {"0.5 MiB", 512 * 1024}, {"1 MiB", 1024 * 1024}, {"3 MiB", 3 * 1024 * 1024}};

  std::printf("The SDK client under Node calling %s with %s of blank lines, %d calls per size, %d round(s)\n",
              tool.c_str(), argument.c_str(), calls, rounds);
  std::printf("server CPU per call, ms\n%-7s %-34s", "round", "server");
  for (const auto& [label, bytes] : sizes) std::printf(" %10s", label);
  std::printf("\n");
  // figures[server][size] over the rounds
  std::vector<std::vector<std::vector<double>>> figures(servers.size(), std::vector<std::vector<double>>(sizes.size()));
  for (int round = 1; round <= rounds; ++round) {
    for (size_t turn = 0; turn < servers.size(); ++turn) {
      // Rotating the order every round keeps a drift in the machine's load
      // from favouring any server.
      size_t s = (turn + static_cast<size_t>(round) - 1) % servers.size();
      for (size_t z = 0; z < sizes.size(); ++z)
        figures[s][z].push_back(cpu_ms_per_call(servers[s].command, *node, client, tool, argument, sizes[z].second, calls));
    }
    for (size_t s = 0; s < servers.size(); ++s) {
      std::printf("%-7d %-34s", round, servers[s].label);
      for (size_t z = 0; z < sizes.size(); ++z) std::printf(" %10.1f", figures[s][z].back());
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  fs::remove_all(state);
  for (size_t s = 0; s < servers.size(); ++s) {
    std::printf("%-7s %-34s", "median", servers[s].label);
    for (size_t z = 0; z < sizes.size(); ++z) std::printf(" %10.1f", median(figures[s][z]));
    std::printf("\n");
  }
  const double half = median(figures[0][0]), whole = median(figures[0][2]);
  std::printf("\nzav: %.1f ms of server CPU for a 3 MiB call (target <= 30), %.1f ms per MiB from 0.5 to 3 MiB; the "
              "reference %.1f ms\n",
              whole, (whole - half) / 2.5, median(figures[servers.size() - 1][2]));
  return 0;
}
