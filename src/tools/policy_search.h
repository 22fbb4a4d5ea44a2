#pragma once
// The repair procedure search: the graph read as a Markov decision process
// (tool names as actions, mean wall time as cost), solved by value iteration,
// then walked greedily from the start state towards a healthy one.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/policy_graph.h"

namespace zav::tools {

enum class PlanOutcome { Found, AtGoal, Failed };

struct PolicyStep {
  std::string action;
  std::string next;
  double mean_ms = 0;
  double probability = 0;
};

struct PolicyPlan {
  PlanOutcome outcome = PlanOutcome::Failed;
  std::string reason;  // with Failed: "unknown-start", "no-outgoing-edges" or "unreachable-goal"
  std::vector<PolicyStep> steps;
  double expected_cost_ms = 0;
  uint64_t support = 0;  // the fewest observations of any step's action
};

struct ActionEstimate {
  std::string action;
  std::optional<std::string> successor;
  double q_ms = 0;
  double mean_ms = 1.0;
  double probability = 0;
  uint64_t observations = 0;
};

// Milliseconds to a healthy state, by state id.
using PolicyValues = std::unordered_map<std::string, double>;

// 0 for every healthy node, +infinity for the others.
PolicyValues init_policy_values(const std::unordered_map<std::string, Node>& nodes);

// The cheapest action from `state` given its outgoing edges (in graph order);
// none when there are no edges.
std::optional<ActionEstimate> best_policy_action(const std::string& state, const std::vector<const Edge*>& edges,
                                                 const PolicyValues& values);

// The cheapest known way from `start` to a healthy state.
PolicyPlan find_policy_path(const Graph& graph, const std::string& start);

}  // namespace zav::tools
