// The search, the edge update and the serializer as they were, kept for comparison.
#include "support/policy_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "support/zav_bench.h"
#include "tools/policy/policy_file.h"

namespace zav::test::policy_reference {

using namespace zav::tools;

namespace {

// Sweeps stop once no state's value falls by 0.001 ms or more, or after 1000 rounds. A plan holds
// at most 32 steps.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kConverged = 0.001;
constexpr int kMaxSweeps = 1000;
constexpr size_t kMaxSteps = 32;

// One state's edges by action name, names in bytewise order, edges in graph order.
using ActionGroups = std::vector<std::pair<std::string, std::vector<const Edge*>>>;

// std::map sorts action names bytewise, and each action's edges keep their input order.
ActionGroups group_by_action(const std::vector<const Edge*>& edges) {
  std::map<std::string, std::vector<const Edge*>> by_action;
  for (const Edge* edge : edges) by_action[edge->action].push_back(edge);
  return {by_action.begin(), by_action.end()};
}

template <class ValueOfEdge>
ActionEstimate estimate_action(const std::string& state, const std::string& action,
                               const std::vector<const Edge*>& edges, const ValueOfEdge& value_of) {
  // With no recorded tries, the estimate is returned as first built.
  ActionEstimate e{action, std::nullopt, kInfinity, 1.0, 0.0, 0};
  uint64_t n = 0;
  double wall = 0;
  for (const Edge* edge : edges) {
    n += edge->count;
    wall += static_cast<double>(edge->sum_wall_ms);
  }
  if (n == 0) return e;
  e.observations = n;
  // The mean wall time per try, floored at 1 ms. Probabilities divide successes by all tries of
  // the action, and edges back to the same state are left out. For example, with 4 tries, 400 ms
  // in total and 3 successes into a goal valued 0: mean 100, p 0.75, q = 100 / 0.75 ≈ 133.3 ms.
  e.mean_ms = std::max(wall / static_cast<double>(n), 1.0);
  double total = e.mean_ms;
  double reach = 0;
  for (const Edge* edge : edges) {
    if (edge->to == state) continue;
    double p = static_cast<double>(edge->success_count) / static_cast<double>(n);
    // The negated test also skips NaN.
    if (!(p > 0)) continue;
    reach += p;
    total += p * value_of(edge);
    // Ties keep the earlier edge as successor.
    if (p > e.probability) {
      e.successor = edge->to;
      e.probability = p;
    }
  }
  double c = std::clamp(reach, 0.0, 1.0);
  e.q_ms = c > 0 ? total / c : kInfinity;
  return e;
}

// The first action stands unless a later one is strictly cheaper.
template <class ValueOfEdge>
std::optional<ActionEstimate> best_of(const std::string& state, const ActionGroups& groups,
                                      const ValueOfEdge& value_of) {
  std::optional<ActionEstimate> best;
  for (const auto& [action, edges] : groups) {
    ActionEstimate e = estimate_action(state, action, edges, value_of);
    if (!best || e.q_ms < best->q_ms) best = std::move(e);
  }
  return best;
}

// The graph laid out for the sweeps: every id numbered, its value in a vector
// (+infinity standing for "no entry"), each source's edges grouped once.
struct Layout {
  std::unordered_map<std::string, size_t> index;
  std::vector<double> value;
  std::vector<size_t> edge_target;              // by position in the edge list
  std::map<std::string, ActionGroups> sources;  // by id, bytewise
  const Edge* first_edge = nullptr;

  // An id gets the next index the first time it is seen, starting with an infinite value.
  size_t number(const std::string& id) {
    auto [it, added] = index.emplace(id, value.size());
    if (added) value.push_back(kInfinity);
    return it->second;
  }
  // The edge's position is its pointer distance from first_edge. This holds only while graph.edges
  // keeps the same buffer it had in lay_out.
  double of(const Edge* edge) const { return value[edge_target[static_cast<size_t>(edge - first_edge)]]; }
};

Layout lay_out(const Graph& graph) {
  Layout layout;
  for (const auto& [id, node] : graph.nodes) {
    size_t i = layout.number(id);
    // Healthy nodes are the goals, at 0. Ids that appear only on edges still get numbers, with
    // infinite value.
    layout.value[i] = node.dims.fault == kHealthyFault ? 0.0 : kInfinity;
  }
  std::map<std::string, std::vector<const Edge*>> by_source;
  layout.first_edge = graph.edges.data();
  for (const auto& edge : graph.edges) {
    layout.number(edge.from);
    layout.edge_target.push_back(layout.number(edge.to));
    by_source[edge.from].push_back(&edge);
  }
  for (const auto& [id, edges] : by_source) layout.sources.emplace(id, group_by_action(edges));
  return layout;
}

void iterate_values(Layout& layout) {
  auto value_of = [&layout](const Edge* edge) { return layout.of(edge); };
  std::vector<std::pair<const std::string*, const ActionGroups*>> sweep;
  for (const auto& [id, groups] : layout.sources)
    if (layout.value[layout.index.at(id)] != 0.0) sweep.emplace_back(&id, &groups);
  for (int round = 1; round <= kMaxSweeps; ++round) {
    double largest = 0;
    for (const auto& [id, groups] : sweep) {
      auto e = best_of(*id, *groups, value_of);
      double& slot = layout.value[layout.index.at(*id)];
      if (!e || !(e->q_ms < slot)) continue;
      // A first finite value counts as an infinite drop, which forces at least one more round.
      largest = std::max(largest, slot == kInfinity ? kInfinity : slot - e->q_ms);
      slot = e->q_ms;  // later states of this sweep already see it
    }
    if (largest < kConverged) return;
  }
}

// An id missing from the graph counts as not healthy.
bool healthy(const Graph& graph, const std::string& id) {
  auto node = graph.nodes.find(id);
  return node != graph.nodes.end() && node->second.dims.fault == kHealthyFault;
}

PolicyPlan failed(const char* reason) { return PolicyPlan{PlanOutcome::Failed, reason, {}, kInfinity, 0}; }

}  // namespace

PolicyPlan find_policy_path(const Graph& graph, const std::string& start) {
  if (graph.nodes.empty() || !graph.nodes.contains(start)) return failed("unknown-start");
  if (healthy(graph, start)) return PolicyPlan{PlanOutcome::AtGoal, "", {}, 0.0, 0};
  Layout layout = lay_out(graph);
  if (!layout.sources.contains(start)) return failed("no-outgoing-edges");
  iterate_values(layout);
  double cost = layout.value[layout.index.at(start)];
  if (!std::isfinite(cost)) return failed("unreachable-goal");

  auto value_of = [&layout](const Edge* edge) { return layout.of(edge); };
  // support starts at the largest uint64 and falls to the fewest observations behind any chosen
  // step.
  PolicyPlan plan{PlanOutcome::Found, "", {}, cost, std::numeric_limits<uint64_t>::max()};
  std::vector<std::string> visited{start};
  std::string current = start;
  while (plan.steps.size() < kMaxSteps && !healthy(graph, current)) {
    auto groups = layout.sources.find(current);
    if (groups == layout.sources.end()) break;
    auto e = best_of(current, groups->second, value_of);
    if (!e || !e->successor || !std::isfinite(e->q_ms)) break;
    plan.steps.push_back(PolicyStep{e->action, *e->successor, e->mean_ms, e->probability});
    plan.support = std::min(plan.support, e->observations);
    // A step into an already visited state is still recorded before the walk stops.
    if (std::find(visited.begin(), visited.end(), *e->successor) != visited.end()) break;
    visited.push_back(*e->successor);
    current = *e->successor;
  }
  // A plan without steps reports zero support instead of the starting maximum.
  if (plan.steps.empty()) plan.support = 0;
  return plan;
}

void apply_observation(Graph& graph, const Observation& o) {
  // New nodes start with 1 visit. A transition to the same state counts two visits on that one
  // node.
  auto visit = [&graph](const NodeDims& dims) {
    std::string id = bench_state_key(dims);
    auto found = graph.nodes.find(id);
    if (found != graph.nodes.end()) {
      ++found->second.visits;
      return;
    }
    graph.nodes.emplace(std::move(id), Node{dims, state_summary(dims), 1});
  };
  visit(o.before);
  visit(o.after);
  std::string from = bench_state_key(o.before);
  std::string to = bench_state_key(o.after);
  // A linear search for an edge with the same from, tool and to; only a new triple adds an edge.
  for (auto& edge : graph.edges) {
    if (edge.from != from || edge.action != o.tool || edge.to != to) continue;
    edge.count += 1;
    edge.success_count += o.success ? 1 : 0;
    edge.sum_wall_ms += o.elapsed_ms;
    return;
  }
  graph.edges.push_back(Edge{from, o.tool, to, 1, o.success ? 1u : 0u, o.elapsed_ms});
}

std::string serialize_policy_graph(const Graph& graph) {
  using ordered = nlohmann::ordered_json;
  ordered nodes = ordered::object();
  for (const auto& [id, node] : graph.nodes) {
    nodes[id] = ordered{{"dims", ordered{{"device", node.dims.device}, {"fault", node.dims.fault}}},
                        {"summary", node.summary},
                        {"visits", node.visits}};
  }
  ordered edges = ordered::array();
  for (const auto& e : graph.edges) {
    edges.push_back(ordered{{"from", e.from}, {"action", e.action}, {"to", e.to}, {"count", e.count},
                            {"success_count", e.success_count}, {"sum_wall_ms", e.sum_wall_ms}});
  }
  ordered document{{"version", graph.version}, {"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
  // ordered_json keeps the keys in the order written. The output is indented by 2, non-ASCII is
  // left unescaped, and invalid UTF-8 becomes U+FFFD instead of throwing.
  return document.dump(2, ' ', false, ordered::error_handler_t::replace);
}

// The whole file is read, updated with each observation in order, and rewritten.
void save_batch(const std::filesystem::path& file, const std::vector<Observation>& batch) {
  Graph graph = read_policy_file(file).graph;
  for (const auto& observation : batch) policy_reference::apply_observation(graph, observation);
  test::write_file(file, policy_reference::serialize_policy_graph(graph));
}

}  // namespace zav::test::policy_reference
