// The greedy walk that turns the values of the value iteration into a
// procedure, and the searches built on it.
#include "tools/policy/policy_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/policy/policy_values.h"

namespace zav::tools {

namespace {

using Index = PolicyModel::Index;
using Group = PolicyModel::ActionGroup;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Caps a walked procedure at 32 steps.
constexpr size_t kMaxSteps = 32;

// The cheapest action out of a state, the first standing unless a later one
// is strictly cheaper; `value` gives a state's value by its number.
template <class Values>
const Group* best_group(const std::vector<Group>& groups, const Values& value, double& q) {
  // Each action costs (mean_ms + sum of p·value) / reach, and reach 0 means infinity. For example,
  // mean 100 with outcomes 0.5 to value 0 and 0.3 to value 200, over reach 0.8, gives 160/0.8 =
  // 200. With no groups it returns null and leaves q alone.
  const Group* best = nullptr;
  for (const Group& g : groups) {
    double total = g.mean_ms;
    for (const auto& [to, p] : g.outcomes) total += p * value[to];
    double candidate = g.reach > 0 ? total / g.reach : kInfinity;
    if (!best || candidate < q) {
      best = &g;
      q = candidate;
    }
  }
  return best;
}

PolicyPlan failed(const char* reason) { return PolicyPlan{PlanOutcome::Failed, reason, {}, kInfinity, 0}; }

// The answers that need no values; none when the search must go on.
std::optional<PolicyPlan> settled_without_values(const PolicyModel& model, std::optional<Index> start) {
  // The start is checked before health, so an unknown id fails even if another node is healthy.
  if (!model.has_nodes() || !start || !model.is_node(*start)) return failed("unknown-start");
  if (model.healthy(*start)) return PolicyPlan{PlanOutcome::AtGoal, "", {}, 0.0, 0};
  if (model.groups(*start).empty()) return failed("no-outgoing-edges");
  return std::nullopt;
}

// Follows each state's cheapest action to its likeliest successful destination.
PolicyPlan walk(const PolicyModel& model, const PolicyValueTable& values, Index start) {
  // The plan's expected cost is the start's value, and infinity means no healthy state can be
  // reached.
  double cost = values[start];
  if (!std::isfinite(cost)) return failed("unreachable-goal");
  PolicyPlan plan{PlanOutcome::Found, "", {}, cost, std::numeric_limits<uint64_t>::max()};
  std::vector<Index> visited{start};
  Index current = start;
  // The walk also stops at a state with no actions, an action with no successor or infinite cost,
  // or a successor already visited.
  while (plan.steps.size() < kMaxSteps && !model.healthy(current)) {
    const auto& groups = model.groups(current);
    if (groups.empty()) break;
    double q = kInfinity;
    const Group* g = best_group(groups, values, q);
    if (!g->successor || !std::isfinite(q)) break;
    plan.steps.push_back(PolicyStep{model.action_name(g->action), model.id(*g->successor), g->mean_ms, g->probability});
    plan.support = std::min(plan.support, g->observations);
    // The step into a visited state is kept before stopping, so a Found plan may end outside a
    // healthy state.
    if (std::find(visited.begin(), visited.end(), *g->successor) != visited.end()) break;
    visited.push_back(*g->successor);
    current = *g->successor;
  }
  if (plan.steps.empty()) plan.support = 0;
  return plan;
}

}  // namespace

PolicyValues init_policy_values(const std::unordered_map<std::string, Node>& nodes) {
  PolicyValues values;
  for (const auto& [id, node] : nodes) values[id] = node.dims.fault == kHealthyFault ? 0.0 : kInfinity;
  return values;
}

std::optional<ActionEstimate> best_policy_action(const std::string& state, const std::vector<const Edge*>& edges,
                                                 const PolicyValues& values) {
  if (edges.empty()) return std::nullopt;
  PolicyModel model;
  for (const Edge* edge : edges) {
    Edge from_state = *edge;
    // Every given edge is counted as leaving `state`, whatever its own from field says, so all of
    // them group under that one state.
    from_state.from = state;  // the edges given are the state's own
    model.add_edge(from_state);
  }
  std::vector<double> by_state(model.state_count(), kInfinity);
  for (Index s = 0; s < model.state_count(); ++s)
    if (auto v = values.find(model.id(s)); v != values.end()) by_state[s] = v->second;
  double q = kInfinity;
  const Group* g = best_group(model.groups(model.state(state)), by_state, q);
  ActionEstimate e{model.action_name(g->action), std::nullopt, q, g->mean_ms, g->probability, g->observations};
  if (g->successor) e.successor = model.id(*g->successor);
  return e;
}

// The values are solved on the first start that needs them and kept for later calls. Starts
// settled without values never trigger a solve.
PolicyPlan PolicyPlanner::plan_from(std::string_view start_id) {
  auto start = model_.find_state(start_id);
  if (auto settled = settled_without_values(model_, start)) return *settled;
  if (!values_) values_ = solve_policy_values(model_);
  return walk(model_, *values_, *start);
}

PolicyPlan plan_policy_from(const PolicyModel& model, std::string_view start_id) {
  auto start = model.find_state(start_id);
  if (auto settled = settled_without_values(model, start)) return *settled;
  // The cheaper solve over reachable states returns nothing when they are most of the graph or
  // cannot be shown to match, and then every state is solved.
  std::optional<PolicyValueTable> values = solve_reachable_policy_values(model, *start);
  if (!values) values = solve_policy_values(model);
  return walk(model, *values, *start);
}

PolicyPlan find_policy_path(const Graph& graph, const std::string& start) {
  // This builds and solves a fresh model on each call, while PolicyPlanner shares the solve across
  // many starts.
  return plan_policy_from(PolicyModel(graph), start);
}

}  // namespace zav::tools
