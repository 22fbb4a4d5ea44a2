// The bench policy's costs, each beside a baseline measured in the same run,
// with policy.json holding a graph of 100 edges and then one of 10,000:
// - MCP tool calls in process with the policy on, each beside the same calls
//   with it off: a call that is stored and leaves the bench healthy, and one
//   that enters a faulty state (stored, then searched for the hint); wall
//   time, the calling thread's CPU, and the whole process's CPU. Each stored
//   call is a whole save of policy.json, written before the call answers;
// - one repair search, from a graph and on the graph as the server keeps it;
// - `zav policy` and `zav policy --json` as whole processes, beside
//   `zav --version`: wall time and CPU (user + system) per run.
// The machine may be shared, so the process figures are the best of a few runs.
//
// Usage: bench_policy [calls] [--zav PATH]   (the zav binary defaults to the one beside this program)

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp_server/adapters/bench_policy.h"
#include "mcp_server/catalogue/mcp_server.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "tools/policy/policy_file.h"
#include "tools/policy/policy_search.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_policy: %s\n", why.c_str());
  std::exit(1);
}

// `edges` edges among half as many states, a fifth of them healthy; a fixed pseudo-random draw.
zav::tools::Graph graph_of(int edges) {
  using namespace zav::tools;
  const char* tools[] = {"flash", "compile", "serial_read", "reset_device", "diagnose", "serial_write"};
  int states = std::max(10, edges / 2), healthy = states / 5;
  Graph g;
  std::vector<std::string> ids;
  for (int i = 0; i < states; ++i) {
    NodeDims dims{"board-" + std::to_string(i % healthy),
                  i < healthy ? "none" : "crash:class-" + std::to_string(i / healthy)};
    ids.push_back(bench_state_key(dims));
    g.nodes[ids.back()] = Node{dims, state_summary(dims), 1};
  }
  uint64_t seed = 12345;
  auto next = [&seed](uint64_t bound) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % bound;
  };
  for (int e = 0; e < edges; ++e) {
    uint64_t count = 1 + next(5);
    g.edges.push_back(Edge{ids[static_cast<size_t>(healthy) + next(static_cast<uint64_t>(states - healthy))],
                           tools[next(6)], ids[next(static_cast<uint64_t>(states))], count, next(count + 1),
                           count * (100 + next(5000))});
  }
  return g;
}

double cpu_us(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct CallCost {
  double wall_us = 0;
  double thread_cpu_us = 0;
  double process_cpu_us = 0;
};

// Calls the tool with each argument object in turn.
CallCost cost_per_call(zav::mcp::McpServer& server, const std::string& tool, const std::vector<nlohmann::json>& args,
                       int calls) {
  double process_before = cpu_us(CLOCK_PROCESS_CPUTIME_ID), thread_before = cpu_us(CLOCK_THREAD_CPUTIME_ID);
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    nlohmann::json given = args[static_cast<size_t>(i) % args.size()];  // a call takes its arguments' texts
    if (!server.call_tool(tool, &given).ok()) fail("the " + tool + " call failed");
  }
  CallCost cost;
  cost.wall_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
  cost.thread_cpu_us = (cpu_us(CLOCK_THREAD_CPUTIME_ID) - thread_before) / calls;
  cost.process_cpu_us = (cpu_us(CLOCK_PROCESS_CPUTIME_ID) - process_before) / calls;
  return cost;
}

struct ProcessCost {
  double wall_ms = 1e30;
  double cpu_ms = 1e30;
};

// The best of `rounds` runs of zav with `args`, its output read and dropped.
ProcessCost run_zav(const fs::path& zav, const std::vector<std::string>& args, int rounds) {
  ProcessCost best;
  for (int i = 0; i < rounds; ++i) {
    std::vector<std::string> argv{zav.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    double cpu_before = zav::bench::children_cpu_us();
    auto start = Clock::now();
    auto child = zav::platform::start_piped(zav, argv, zav::platform::ChildStdin::empty);
    if (!child.ok()) fail("could not start zav: " + child.error().message());
    auto err = child->take_stderr();
    std::thread drain([&] { (void)err.read_to_end(); });
    (void)child->take_stdout().read_to_end();
    drain.join();
    auto status = child->reap();
    if (!status.ok() || *status != 0) fail("zav " + args.front() + " failed");
    best.wall_ms = std::min(best.wall_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    best.cpu_ms = std::min(best.cpu_ms, (zav::bench::children_cpu_us() - cpu_before) / 1e3);
  }
  return best;
}

struct Figures {
  size_t edges = 0;
  CallCost off, stored, fault_off, fault;
  double search_us = 0, model_search_us = 0;
  ProcessCost version, policy, policy_json;
};

Figures measure(int edges, int calls, const fs::path& zav, const fs::path& state) {
  fs::remove_all(state);
  fs::create_directories(state);
  zav::tools::Graph graph = graph_of(edges);
  if (!zav::tools::write_policy_file(zav::tools::policy_graph_path(), graph).ok()) fail("could not seed policy.json");
  Figures f;
  f.edges = graph.edges.size();

  // A failed diagnosis is stored; two kinds of crash report in turn enter a
  // new faulty state at every call.
  auto output = [](const char* text) { return nlohmann::json::object({{"serial_output", text}}); };
  const std::vector<nlohmann::json> healthy_call{output("boot ok")};
  const std::vector<nlohmann::json> crash_call{
      output("Brownout detector was triggered\n"),
      output("Guru Meditation Error: Core  1 panic'ed (LoadProhibited). Exception was unhandled.\nEXCVADDR: 0x00000000\n")};

  zav::mcp::McpServer plain{};
  int fault_calls = std::max(1, calls / 20);
  f.off = cost_per_call(plain, "diagnose", healthy_call, calls);
  f.fault_off = cost_per_call(plain, "diagnose", crash_call, fault_calls);

  auto recorder = std::make_shared<zav::mcp::GraphBenchPolicyRecorder>();
  zav::mcp::McpServerServices services;
  services.policy = recorder;
  zav::mcp::McpServer recorded(services);
  cost_per_call(recorded, "diagnose", healthy_call, 1);  // the first call reads policy.json
  f.stored = cost_per_call(recorded, "diagnose", healthy_call, calls);
  f.fault = cost_per_call(recorded, "diagnose", crash_call, fault_calls);

  // A faulty state the search finds a procedure for.
  zav::tools::PolicyModel model(graph);
  std::string start;
  for (const auto& [id, node] : graph.nodes)
    if (start.empty() && zav::tools::PolicyPlanner(model).plan_from(id).outcome == zav::tools::PlanOutcome::Found)
      start = id;
  int searches = 20;
  auto search_start = Clock::now();
  for (int i = 0; i < searches; ++i) (void)zav::tools::find_policy_path(graph, start);
  f.search_us = std::chrono::duration<double, std::micro>(Clock::now() - search_start).count() / searches;
  search_start = Clock::now();
  for (int i = 0; i < searches; ++i) (void)zav::tools::PolicyPlanner(model).plan_from(start);
  f.model_search_us = std::chrono::duration<double, std::micro>(Clock::now() - search_start).count() / searches;

  f.version = run_zav(zav, {"--version"}, 5);
  f.policy = run_zav(zav, {"policy"}, 3);
  f.policy_json = run_zav(zav, {"policy", "--json"}, 3);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 2000;
  fs::path zav = fs::canonical("/proc/self/exe").parent_path() / "zav";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--zav" && i + 1 < argc) zav = argv[++i];
    else if (std::atoi(argv[i]) > 0) calls = std::atoi(argv[i]);
  }
  if (!fs::exists(zav)) fail("no zav binary at " + zav.string());
  auto temp = zav::platform::private_temp_dir();
  if (!temp.ok()) fail(temp.error().message());
  fs::path state = *temp / ("bench_policy_" + std::to_string(::getpid()));
  zav::platform::set_env_var("ZAV_CONFIG_DIR", state.string());
  zav::platform::set_env_var("ZAV_NO_NUDGE", "1");
  zav::platform::set_env_var("ZAV_NO_AUTO_UPDATE", "1");
  zav::platform::unset_env_var("ZAV_POLICY");

  std::vector<Figures> runs{measure(100, calls, zav, state), measure(10000, calls, zav, state)};
  fs::remove_all(state);

  std::printf("The bench policy with policy.json holding %zu and then %zu edges (%d calls each)\n\n", runs[0].edges,
              runs[1].edges, calls);
  std::printf("MCP tool call `diagnose` in process, per call: wall us / the calling thread's CPU us / the process's "
              "CPU us (process CPU x the same call with the policy off)\n");
  std::printf("  %-56s %32zu %32zu\n", "edges", runs[0].edges, runs[1].edges);
  auto row = [&](const char* what, CallCost Figures::*field, CallCost Figures::*baseline) {
    std::printf("  %-56s", what);
    for (const auto& f : runs) {
      const CallCost& c = f.*field;
      std::printf(" %7.1f / %7.1f / %7.1f (%6.2fx)", c.wall_us, c.thread_cpu_us, c.process_cpu_us,
                  c.process_cpu_us / (f.*baseline).process_cpu_us);
    }
    std::printf("\n");
  };
  row("a healthy call, policy off (baseline)", &Figures::off, &Figures::off);
  row("the same, policy on: stored, state healthy", &Figures::stored, &Figures::off);
  row("a crash report, policy off (baseline)", &Figures::fault_off, &Figures::fault_off);
  row("the same, policy on: enters a fault, stored, hint search", &Figures::fault, &Figures::fault_off);
  auto plain_row = [&](const char* what, double Figures::*field) {
    std::printf("  %-56s", what);
    for (const auto& f : runs) std::printf(" %32.1f", f.*field);
    std::printf("\n");
  };
  plain_row("one repair search from a graph, numbering included, us", &Figures::search_us);
  plain_row("one repair search on the numbered graph (the hint's), us", &Figures::model_search_us);

  std::printf("\nwhole process, best of a few runs: wall ms / CPU ms (x `zav --version`'s wall)\n");
  auto process_row = [&](const char* what, ProcessCost Figures::*field) {
    std::printf("  %-56s", what);
    for (const auto& f : runs)
      std::printf(" %7.1f / %6.1f (%5.1fx)", (f.*field).wall_ms, (f.*field).cpu_ms, (f.*field).wall_ms / f.version.wall_ms);
    std::printf("\n");
  };
  process_row("zav --version (baseline)", &Figures::version);
  process_row("zav policy", &Figures::policy);
  process_row("zav policy --json", &Figures::policy_json);

  const Figures& small = runs[0];
  const Figures& large = runs[1];
  auto added = [](const CallCost& on, const CallCost& off) {
    return fmt::format("{:.1f} us of the caller's CPU, {:.1f} us of the process's", on.thread_cpu_us - off.thread_cpu_us,
                       on.process_cpu_us - off.process_cpu_us);
  };
  std::printf("\nrecording adds to a healthy call: at %zu edges %s; at %zu edges %s\n", small.edges,
              added(small.stored, small.off).c_str(), large.edges, added(large.stored, large.off).c_str());
  std::printf("recording and the hint add to a call entering a fault: at %zu edges %s; at %zu edges %s\n", small.edges,
              added(small.fault, small.fault_off).c_str(), large.edges, added(large.fault, large.fault_off).c_str());
  std::printf("a stored call's save of the whole file, before it answers: at %zu edges %.2f ms wall, at %zu edges "
              "%.2f ms wall\n",
              small.edges, (small.stored.wall_us - small.off.wall_us) / 1e3, large.edges,
              (large.stored.wall_us - large.off.wall_us) / 1e3);
  std::printf("zav policy at %zu edges: %.0f ms (target: at most 1000 ms)\n", large.edges, large.policy.wall_ms);
  return 0;
}
