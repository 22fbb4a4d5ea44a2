#pragma once
// The repair procedure search: the graph read as a Markov decision process
// (tool names as actions, mean wall time as cost), solved by value iteration,
// then walked greedily from the start state towards a healthy one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/policy/policy_graph.h"
#include "tools/policy/policy_model.h"
#include "tools/policy/policy_values.h"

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

// Procedures out of one model for many starts, as `zav policy` lists them:
// the values of every state are worked out once, at the first plan that
// needs them, and serve every later one.
class PolicyPlanner {
 public:
  explicit PolicyPlanner(const PolicyModel& model) : model_(model) {}
  PolicyPlan plan_from(std::string_view start);

 private:
  const PolicyModel& model_;
  std::optional<PolicyValueTable> values_;
};

// The procedure out of one start: the values are worked out over the states
// it can reach when that gives the same values, else over every state.
PolicyPlan plan_policy_from(const PolicyModel& model, std::string_view start);

// The cheapest known way from `start` to a healthy state.
PolicyPlan find_policy_path(const Graph& graph, const std::string& start);

}  // namespace zav::tools
