// policy: shows what the bench policy graph has learned, or erases it.
#include "commands/policy.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json_text.h"
#include "base/unicode_trim.h"
#include "config/config_snapshot.h"
#include "mcp_server/adapters/policy_words.h"
#include "platform/standard_input.h"
#include "tools/policy/policy_file.h"
#include "tools/policy/policy_model.h"
#include "tools/policy/policy_search.h"

namespace zav {

namespace {

using tools::Graph;
using tools::Node;

// Pairs each id with its node as pointers into graph.nodes, so the result stays valid only while
// graph lives unchanged. Ties in visits fall back to id order: visits b=5, a=5, c=2 come out a, b,
// c.
std::vector<std::pair<const std::string*, const Node*>> nodes_by_visits(const Graph& graph) {
  std::vector<std::pair<const std::string*, const Node*>> nodes;
  for (const auto& [id, node] : graph.nodes) nodes.emplace_back(&id, &node);
  // Most visited first; the id only makes equal counts come out the same each run.
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) {
    if (a.second->visits != b.second->visits) return a.second->visits > b.second->visits;
    return *a.first < *b.first;
  });
  return nodes;
}

// Lists a procedure for each state whose fault is not the healthy one, in the visit order given. A
// state gets a line only when the planner finds a plan with at least one step. A plan below
// min_support is still printed, with a note.
void print_procedures(const ConfigSnapshot& snapshot, const Graph& graph,
                      const std::vector<std::pair<const std::string*, const Node*>>& nodes) {
  uint64_t min_support = snapshot.config.policy.min_support;
  // One model and one run of the value iteration serve every state listed.
  tools::PolicyModel model(graph);
  tools::PolicyPlanner planner(model);
  bool heading = false;
  for (const auto& [id, node] : nodes) {
    if (node->dims.fault == tools::kHealthyFault) continue;
    tools::PolicyPlan plan = planner.plan_from(*id);
    if (plan.outcome != tools::PlanOutcome::Found || plan.steps.empty()) continue;
    // std::exchange returns false only the first time, so the heading is printed once, before the
    // first procedure, and not at all when no state has one.
    if (!std::exchange(heading, true)) std::cout << "\nlearned procedures:\n";
    std::vector<std::string> actions;
    for (const auto& step : plan.steps) actions.push_back(step.action);
    // For example, with min_support 3 a plan with support 2 gets the note, and one with support 3
    // does not.
    std::string note =
        plan.support < min_support ? fmt::format("  (below min_support={}; not advised yet)", min_support) : "";
    std::cout << fmt::format("  {}: {}  ~{}s, support {}{}\n", node->summary, fmt::join(actions, " -> "),
                             mcp::whole_seconds_text(plan.expected_cost_ms), plan.support, note);
  }
}

// The JSON form is printed before the empty check, so an empty graph still yields its serialized
// text rather than the hint.
CommandOutcome show_policy(const ConfigSnapshot& snapshot, bool as_json) {
  Graph graph = tools::load_policy_graph();
  if (as_json) {
    std::cout << printable_json(tools::serialize_policy_graph(graph)) << "\n";
    return CommandOutcome::success();
  }
  if (graph.nodes.empty()) {
    std::cout << "No policy learned yet — run tools through `zav mcp` to start recording.\n";
    return CommandOutcome::success();
  }
  std::cout << fmt::format("policy graph: {} state(s), {} edge(s) ({})\n", graph.nodes.size(), graph.edges.size(),
                           tools::policy_graph_path().string());
  auto nodes = nodes_by_visits(graph);
  std::cout << "\nstates:\n";
  for (const auto& [id, node] : nodes)
    std::cout << fmt::format("  [{}] {} — {} visit(s)\n", *id, node->summary, node->visits);
  std::cout << "\ntransitions:\n";
  for (const auto& e : graph.edges) {
    std::cout << fmt::format("  {} --[{}]--> {}  ok {}/{}, ~{}ms\n", e.from, e.action, e.to, e.success_count, e.count,
                             e.sum_wall_ms / std::max<uint64_t>(e.count, 1));
  }
  print_procedures(snapshot, graph, nodes);
  std::cout << std::flush;
  return CommandOutcome::success();
}

// Without yes, the question goes to standard error and only y or yes (trimmed, any case) goes
// ahead. An empty answer or an end of input without a line aborts, and aborting still counts as
// success.
CommandOutcome clear_policy(bool yes) {
  if (!yes) {
    std::cerr << "Erase the learned policy graph? [y/N]: " << std::flush;
    auto answer = platform::read_standard_input_line();
    if (!answer) return std::move(answer).error();  // a failed read is not a no
    std::string word = trimmed_lower(answer->value_or(""));
    if (word != "y" && word != "yes") {
      std::cout << "Aborted.\n";
      return CommandOutcome::success();
    }
  }
  // Under the lock a running server takes for each recorded call, so that no
  // save of a graph it read before can bring the erased one back.
  Status erased = tools::erase_policy_file(tools::policy_graph_path(), tools::kPolicyLockWait);
  if (!erased) return std::move(erased).error();
  std::cout << "OK: policy graph cleared\n";
  return CommandOutcome::success();
}

}  // namespace

// The snapshot is taken before the branch; only the show path reads it.
CommandOutcome run_policy_command(const PolicyArgs& args) {
  ConfigSnapshot snapshot = take_config_snapshot();
  if (args.clear) return clear_policy(args.clear->yes);
  return show_policy(snapshot, args.json);
}

}  // namespace zav
