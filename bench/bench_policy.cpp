// The bench policy's cost per MCP tool call, measured in one run beside the
// same call with the policy switched off:
// - a recorded call that leaves the bench healthy (state, queue; no search);
// - a recorded call that enters a faulty state (the graph read back and searched);
// - one repair search on a graph of 10,000 edges;
// with policy.json holding that graph throughout.
//
// Usage: bench_policy [calls]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_server/bench_policy.h"
#include "mcp_server/mcp_server.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "tools/policy_file.h"
#include "tools/policy_search.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_policy: %s\n", why.c_str());
  std::exit(1);
}

// 10,000 edges among 5,000 states, a fifth of them healthy; a fixed pseudo-random draw.
zav::tools::Graph large_graph() {
  using namespace zav::tools;
  const char* tools[] = {"flash", "compile", "serial_read", "reset_device", "diagnose", "serial_write"};
  Graph g;
  std::vector<std::string> ids;
  for (int i = 0; i < 5000; ++i) {
    NodeDims dims{"board-" + std::to_string(i % 1000), i < 1000 ? "none" : "crash:class-" + std::to_string(i / 1000)};
    ids.push_back(bench_state_key(dims));
    g.nodes[ids.back()] = Node{dims, state_summary(dims), 1};
  }
  uint64_t seed = 12345;
  auto next = [&seed](uint64_t bound) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % bound;
  };
  for (int e = 0; e < 10000; ++e) {
    uint64_t count = 1 + next(5);
    g.edges.push_back(Edge{ids[1000 + next(4000)], tools[next(6)], ids[next(5000)], count, next(count + 1),
                           count * (100 + next(5000))});
  }
  return g;
}

// Calls the tool with each argument object in turn.
double micros_per_call(zav::mcp::McpServer& server, const std::string& tool, const std::vector<nlohmann::json>& args,
                       int calls) {
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i)
    if (!server.call_tool(tool, &args[i % args.size()]).ok()) fail("the " + tool + " call failed");
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 2000;
  auto temp = zav::platform::private_temp_dir();
  if (!temp.ok()) fail(temp.error().message());
  fs::path state = *temp / ("bench_policy_" + std::to_string(::getpid()));
  fs::create_directories(state);
  zav::platform::set_env_var("ZAV_CONFIG_DIR", state.string());
  zav::platform::set_env_var("ZAV_NO_NUDGE", "1");
  zav::platform::unset_env_var("ZAV_POLICY");

  zav::tools::Graph graph = large_graph();
  if (!zav::tools::write_policy_file(zav::tools::policy_graph_path(), graph).ok()) fail("could not seed policy.json");

  // A failed diagnosis is stored; two kinds of crash report in turn enter a
  // new faulty state at every call.
  auto output = [](const char* text) { return nlohmann::json::object({{"serial_output", text}}); };
  const std::vector<nlohmann::json> healthy_call{output("boot ok")};
  const std::vector<nlohmann::json> crash_call{
      output("Brownout detector was triggered\n"),
      output("Guru Meditation Error: Core  1 panic'ed (LoadProhibited). Exception was unhandled.\nEXCVADDR: 0x00000000\n")};

  zav::mcp::McpServer plain{};
  double baseline = micros_per_call(plain, "diagnose", healthy_call, calls);

  auto recorder = std::make_shared<zav::mcp::GraphBenchPolicyRecorder>();
  zav::mcp::McpServerServices services;
  services.policy = recorder;
  zav::mcp::McpServer recorded(services);
  double stored = micros_per_call(recorded, "diagnose", healthy_call, calls);
  int faulty_calls = std::max(1, calls / 20);
  double searched = micros_per_call(recorded, "diagnose", crash_call, faulty_calls);
  auto flush_start = Clock::now();
  recorder->flush();
  double flush_ms = std::chrono::duration<double, std::milli>(Clock::now() - flush_start).count();

  std::string start;
  for (const auto& [id, node] : graph.nodes)
    if (node.dims.fault != "none") start = id;
  int searches = 20;
  auto search_start = Clock::now();
  for (int i = 0; i < searches; ++i) (void)zav::tools::find_policy_path(graph, start);
  double search_us = std::chrono::duration<double, std::micro>(Clock::now() - search_start).count() / searches;
  fs::remove_all(state);

  std::printf("MCP tool call `diagnose` in process, policy.json holding %zu edges\n", graph.edges.size());
  std::printf("%-52s %12s %12s\n", "", "us/call", "vs baseline");
  std::printf("%-52s %12.1f %12s\n", "policy off (baseline)", baseline, "1.00x");
  std::printf("%-52s %12.1f %11.2fx\n", "policy on, call stored, state healthy", stored, stored / baseline);
  std::printf("%-52s %12.1f %11.2fx\n", "policy on, call enters a fault (read back + search)", searched,
              searched / baseline);
  std::printf("%-52s %12.1f\n", "one repair search on the graph alone", search_us);
  std::printf("\nrecording adds %.1f us to a healthy call (target: well under 1000 us)\n", stored - baseline);
  std::printf("the writer thread caught up %.1f ms after the last call\n", flush_ms);
  return 0;
}
