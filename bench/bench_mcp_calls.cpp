// The MCP server under the official TypeScript SDK client (run by Node, which
// offers compression as real clients do), beside a reference server written
// with the same SDK, measured in the same run:
// - 200 concurrent sessions (initialize, list, call, delete) from one client
//   process, and again spread over several client processes (so that the
//   client's own cost does not hide the server's): wall time and server CPU;
// - 10,000 sequential tools/call round trips over one session: server CPU
//   time per call and the server's peak RSS.
// zav runs twice, as users run it (the bench policy recording every call) and
// with ZAV_POLICY=off, so that what the recording costs shows beside the rest.
// The machine may be busy with other work, so the servers are measured in
// turns over several rounds (the order rotated every round) and the medians
// are compared. CPU is the server process's own (all its threads), read over
// each run alone.
//
// Usage: bench_mcp_calls [calls] [--sessions N] [--clients N] [--rounds N] [--tool NAME] [--zav PATH] [--source DIR]
// The tool is called without arguments: debug_stop by default; auth_status is
// recorded by the policy at every call while signed out (its answer is then a
// failure). The zav binary defaults to the one beside this program; the source
// folder (for tests/interop) to the one named in this build folder's
// CMakeCache.txt.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

struct Figures {
  double concurrent_ms = 0;     // the client's wall time for the concurrent sessions
  double concurrent_cpu_ms = 0; // server CPU over them
  double spread_ms = 0;         // wall time of the same sessions spread over several client processes
  double spread_cpu_ms = 0;     // server CPU over them
  double sequential_ms = 0;     // the client's wall time for the sequential calls
  double cpu_us_per_call = 0;   // server CPU over the sequential run, per call
  double peak_rss_mib = 0;      // server peak RSS at the end of the sequential run
};

double peak_rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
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

// What a client process printed of its timing, in milliseconds (wall time,
// and when the work began and ended since the epoch).
struct ClientTiming {
  double wall_ms = 0;
  double started_at = 0;
  double ended_at = 0;
};

zav::platform::PipedChild start_client(const fs::path& node, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {node.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = zav::platform::start_piped(node, argv, zav::platform::ChildStdin::empty);
  if (!child.ok()) fail("could not start node: " + child.error().message());
  return std::move(*child);
}

// Reads the client's output up to its first line break; what follows it stays in `rest`.
std::string read_line(zav::platform::PipeReader& out, std::string& rest) {
  char chunk[256];
  for (;;) {
    if (size_t end = rest.find('\n'); end != std::string::npos) {
      std::string line = rest.substr(0, end);
      rest.erase(0, end + 1);
      return line;
    }
    auto n = out.read(chunk, sizeof chunk);
    if (!n.ok() || *n == 0) return std::exchange(rest, std::string());
    rest.append(chunk, *n);
  }
}

ClientTiming finish_client(zav::platform::PipedChild& child, zav::platform::PipeReader out, std::string already,
                           const std::string& mode, const std::string& url) {
  auto err = child.take_stderr();
  std::string err_text;
  std::thread drain([&] { err_text = err.read_to_end(); });
  std::string text = already + out.read_to_end();
  drain.join();
  auto status = child.reap();
  if (!status.ok() || *status != 0) fail("the " + mode + " client failed against " + url + ":\n" + err_text);
  try {
    auto line = nlohmann::json::parse(text);
    return {line.at("wallMs").get<double>(), line.at("startedAt").get<double>(), line.at("endedAt").get<double>()};
  } catch (const std::exception&) {
    fail("the " + mode + " client printed no timing: " + text);
  }
}

// Runs the SDK client in one mode; gives its wall time in milliseconds.
double run_client(const fs::path& node, const fs::path& script, const std::string& mode, const std::string& url, int count,
                  const std::string& tool) {
  auto child = start_client(node, {script.string(), mode, url, std::to_string(count), tool});
  return finish_client(child, child.take_stdout(), "", mode, url).wall_ms;
}

// Runs `sessions` concurrent sessions spread over `clients` client processes,
// started together once every process has loaded; gives the wall time from
// the first session's start to the last one's end.
double run_spread_clients(const fs::path& node, const fs::path& script, const std::string& url, int sessions,
                          int clients, const std::string& tool) {
  std::vector<zav::platform::PipedChild> children;
  std::vector<zav::platform::PipeReader> outs;
  std::vector<std::string> rests;
  for (int i = 0; i < clients; ++i) {
    int share = sessions / clients + (i < sessions % clients ? 1 : 0);
    if (share == 0) continue;
    children.push_back(start_client(node, {script.string(), "concurrent", url, std::to_string(share), tool, "go"}));
    outs.push_back(children.back().take_stdout());
    rests.emplace_back();
  }
  for (size_t i = 0; i < children.size(); ++i)
    if (read_line(outs[i], rests[i]) != "ready") fail("a client process did not get ready");
  for (auto& child : children) ::kill(child.pid(), SIGUSR2);
  double first = 1e300, last = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    ClientTiming timing = finish_client(children[i], std::move(outs[i]), rests[i], "concurrent", url);
    first = std::min(first, timing.started_at);
    last = std::max(last, timing.ended_at);
  }
  return last - first;
}

// A server of its own on a free port.
Server start_fresh_server(const std::vector<std::string>& command) {
  uint16_t port = free_port();
  std::vector<std::string> argv = command;
  argv.push_back(std::to_string(port));
  return start_server(argv, port);
}

struct ServerRun {
  double client_ms = 0;
  double server_cpu_ms = 0;
};

// The client's wall time of `run` against a fresh server, and the server's CPU meanwhile.
template <class Run>
ServerRun on_fresh_server(const std::vector<std::string>& command, Run run) {
  Server server = start_fresh_server(command);
  double cpu_before = cpu_seconds(server.child.pid());
  ServerRun result;
  result.client_ms = run(server.url);
  result.server_cpu_ms = (cpu_seconds(server.child.pid()) - cpu_before) * 1e3;
  stop_server(server);
  return result;
}

Figures measure(const std::vector<std::string>& command, const fs::path& node, const fs::path& script, int sessions,
                int clients, int calls, const std::string& tool) {
  Figures figures;
  // Each concurrent run gets a fresh server: its CPU includes what a server
  // does for its first sessions.
  ServerRun concurrent = on_fresh_server(
      command, [&](const std::string& url) { return run_client(node, script, "concurrent", url, sessions, tool); });
  figures.concurrent_ms = concurrent.client_ms;
  figures.concurrent_cpu_ms = concurrent.server_cpu_ms;
  ServerRun spread = on_fresh_server(command, [&](const std::string& url) {
    return run_spread_clients(node, script, url, sessions, clients, tool);
  });
  figures.spread_ms = spread.client_ms;
  figures.spread_cpu_ms = spread.server_cpu_ms;
  // A fresh server, so that its peak RSS is the sequential run's own.
  Server server = start_fresh_server(command);
  pid_t pid = server.child.pid();
  double cpu_before = cpu_seconds(pid);
  figures.sequential_ms = run_client(node, script, "sequential", server.url, calls, tool);
  figures.cpu_us_per_call = (cpu_seconds(pid) - cpu_before) * 1e6 / calls;
  figures.peak_rss_mib = peak_rss_mib(pid);
  stop_server(server);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 10000;
  int sessions = 200;
  int clients = 4;
  int rounds = 3;
  std::string tool = "debug_stop";
  fs::path self = fs::canonical("/proc/self/exe");
  fs::path zav = self.parent_path() / "zav";
  fs::path source = source_dir_from_cache(self.parent_path());
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--zav" && i + 1 < argc) zav = argv[++i];
    else if (arg == "--source" && i + 1 < argc) source = argv[++i];
    else if (arg == "--sessions" && i + 1 < argc) sessions = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--clients" && i + 1 < argc) clients = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--tool" && i + 1 < argc) tool = argv[++i];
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

  struct Contender {
    const char* label;
    std::vector<std::string> command;
    std::vector<Figures> runs{};
    // Against the reference, round by round.
    std::vector<double> wall_ratios{}, wall_cpu_ratios{}, spread_ratios{}, spread_cpu_ratios{}, cpu_ratios{}, rss_ratios{};
  };
  auto env = zav::platform::find_executable("env");
  if (!env) fail("env is not on PATH");
  std::vector<Contender> servers = {
      {"zav mcp (C++)", {zav.string(), "mcp", "--port"}},
      {"zav mcp, ZAV_POLICY=off", {env->string(), "ZAV_POLICY=off", zav.string(), "mcp", "--port"}},
      {"reference (TypeScript SDK, node)", {node->string(), (interop / "reference_server.mjs").string()}},
  };
  const size_t reference = servers.size() - 1;
  std::printf("The SDK client under Node (its fetch offers gzip, deflate, br) against each server in turn, %d round(s), "
              "calling %s\n",
              rounds, tool.c_str());
  std::printf("%d concurrent sessions from 1 client process, then from %d; %d sequential calls over one session\n",
              sessions, clients, calls);
  std::printf("%-7s %-34s %10s %10s %10s %10s %13s %12s %13s\n", "round", "server", "1 client s", "CPU ms",
              (std::to_string(clients) + " procs s").c_str(), "CPU ms", "sequential s", "CPU us/call", "peak RSS MiB");
  auto print_row = [](const std::string& round, const char* server, const Figures& f) {
    std::printf("%-7s %-34s %10.3f %10.1f %10.3f %10.1f %13.2f %12.1f %13.1f\n", round.c_str(), server,
                f.concurrent_ms / 1000, f.concurrent_cpu_ms, f.spread_ms / 1000, f.spread_cpu_ms, f.sequential_ms / 1000,
                f.cpu_us_per_call, f.peak_rss_mib);
    std::fflush(stdout);
  };
  for (int round = 1; round <= rounds; ++round) {
    // Rotating the order every round keeps a drift in the machine's load
    // from favouring any server.
    std::vector<Figures> figures(servers.size());
    for (size_t turn = 0; turn < servers.size(); ++turn) {
      size_t i = (turn + static_cast<size_t>(round) - 1) % servers.size();
      figures[i] = measure(servers[i].command, *node, client, sessions, clients, calls, tool);
    }
    for (size_t i = 0; i < servers.size(); ++i) {
      print_row(std::to_string(round), servers[i].label, figures[i]);
      servers[i].runs.push_back(figures[i]);
      servers[i].wall_ratios.push_back(figures[i].concurrent_ms / figures[reference].concurrent_ms);
      servers[i].wall_cpu_ratios.push_back(figures[i].concurrent_cpu_ms / figures[reference].concurrent_cpu_ms);
      servers[i].spread_ratios.push_back(figures[i].spread_ms / figures[reference].spread_ms);
      servers[i].spread_cpu_ratios.push_back(figures[i].spread_cpu_ms / figures[reference].spread_cpu_ms);
      servers[i].cpu_ratios.push_back(figures[i].cpu_us_per_call / figures[reference].cpu_us_per_call);
      servers[i].rss_ratios.push_back(figures[i].peak_rss_mib / figures[reference].peak_rss_mib);
    }
  }
  fs::remove_all(state);

  auto medians = [](const std::vector<Figures>& runs) {
    std::vector<double> concurrent, concurrent_cpu, spread, spread_cpu, sequential, cpu, rss;
    for (const auto& f : runs) {
      concurrent.push_back(f.concurrent_ms);
      concurrent_cpu.push_back(f.concurrent_cpu_ms);
      spread.push_back(f.spread_ms);
      spread_cpu.push_back(f.spread_cpu_ms);
      sequential.push_back(f.sequential_ms);
      cpu.push_back(f.cpu_us_per_call);
      rss.push_back(f.peak_rss_mib);
    }
    return Figures{median(concurrent), median(concurrent_cpu), median(spread), median(spread_cpu),
                   median(sequential),  median(cpu),            median(rss)};
  };
  for (const auto& server : servers) print_row("median", server.label, medians(server.runs));
  const Contender& ours = servers[0];
  const Contender& unrecorded = servers[1];
  std::printf("\n%d concurrent sessions (initialize, list, call, delete), 1 client process: zav takes %.2fx the "
              "reference's wall time (target <= 1) and %.3fx its server CPU (target <= 0.1)\n",
              sessions, median(ours.wall_ratios), median(ours.wall_cpu_ratios));
  std::printf("the same over %d client processes: %.2fx the reference's wall time (target <= 1), %.3fx its server CPU\n",
              clients, median(ours.spread_ratios), median(ours.spread_cpu_ratios));
  std::printf("with ZAV_POLICY=off: 1 client %.2fx wall, %.3fx CPU; %d clients %.2fx wall, %.3fx CPU\n",
              median(unrecorded.wall_ratios), median(unrecorded.wall_cpu_ratios), clients,
              median(unrecorded.spread_ratios), median(unrecorded.spread_cpu_ratios));
  std::printf("%d sequential tools/call of %s: zav CPU per call %.3fx the reference's (target <= 0.1), peak RSS "
              "%.3fx (target <= 0.2)\n",
              calls, tool.c_str(), median(ours.cpu_ratios), median(ours.rss_ratios));
  std::printf("with ZAV_POLICY=off: CPU per call %.3fx the reference's; the recording costs %.1f us of server CPU per "
              "call\n",
              median(unrecorded.cpu_ratios),
              medians(ours.runs).cpu_us_per_call - medians(unrecorded.runs).cpu_us_per_call);
  std::printf("(each ratio is the median of the rounds' own ratios)\n");
  return 0;
}
