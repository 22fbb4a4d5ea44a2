// Numbering the policy graph for the search and keeping its figures current.
#include "tools/policy/policy_model.h"

#include <algorithm>
#include <functional>

namespace zav::tools {

size_t PolicyModel::TripleHash::operator()(const std::tuple<Index, Index, Index>& t) const {
  // The indices are 32-bit, so action and destination bits overlap. (0,1,0) and (0,0,65536) both
  // pack to 65536. Such collisions only cost lookup time, because the map compares whole tuples.
  uint64_t packed = (uint64_t{std::get<0>(t)} << 32) ^ (uint64_t{std::get<1>(t)} << 16) ^ std::get<2>(t);
  return std::hash<uint64_t>{}(packed);
}

size_t PolicyModel::DimsHash::operator()(const NodeDims& d) const {
  return std::hash<std::string>{}(d.device) * 31 + std::hash<std::string>{}(d.fault);
}

PolicyModel::PolicyModel(const Graph& graph) {
  // Nodes are numbered in the map's iteration order, then edges in file order. Edge ids absent
  // from "nodes" still get numbers, but stay non-nodes.
  for (const auto& [id, node] : graph.nodes) add_node(state(id), node.dims);
  for (const auto& edge : graph.edges) add_edge(edge);
}

PolicyModel::Index PolicyModel::state(std::string_view id) {
  if (auto known = find_state(id)) return *known;
  // Every per-state vector grows here together, so all of them stay as long as ids_.
  auto s = static_cast<Index>(ids_.size());
  by_id_.emplace(std::string(id), s);
  ids_.emplace_back(id);
  node_.push_back(false);
  healthy_.push_back(false);
  groups_.emplace_back();
  return s;
}

std::optional<PolicyModel::Index> PolicyModel::find_state(std::string_view id) const {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

PolicyModel::Index PolicyModel::state_of(const NodeDims& dims) {
  auto it = by_dims_.find(dims);
  if (it != by_dims_.end()) return it->second;
  // The SHA-256 id is computed once per distinct dims. It still goes through by_id_, so a state
  // loaded from the file by that id gets the same number.
  Index s = state(bench_state_key(dims));
  by_dims_.emplace(dims, s);
  return s;
}

void PolicyModel::add_node(Index s, const NodeDims& dims) {
  if (node_[s]) return;
  node_[s] = true;
  healthy_[s] = dims.fault == kHealthyFault;
  ++nodes_;
}

PolicyModel::Index PolicyModel::action(const std::string& name) {
  auto [it, added] = by_action_.try_emplace(name, static_cast<Index>(actions_.size()));
  if (added) actions_.push_back(name);
  return it->second;
}

PolicyModel::ActionGroup& PolicyModel::group(Index from, Index action) {
  auto& groups = groups_[from];
  const std::string& name = actions_[action];
  // Groups stay sorted by action name. Names are unique per number, so an equal name means the
  // same action. Inserting into `groups` invalidates references to that state's other groups.
  auto at = std::lower_bound(groups.begin(), groups.end(), name,
                             [this](const ActionGroup& g, const std::string& n) { return actions_[g.action] < n; });
  if (at != groups.end() && at->action == action) return *at;
  // A state joins sources_ only when it gets its first group, so it appears there once, in id
  // order.
  if (groups.empty()) {
    auto place = std::lower_bound(sources_.begin(), sources_.end(), ids_[from],
                                  [this](Index s, const std::string& id) { return ids_[s] < id; });
    sources_.insert(place, from);
  }
  ActionGroup added;
  added.action = action;
  return *groups.insert(at, std::move(added));
}

void PolicyModel::append_edge(Figures figures) {
  auto index = static_cast<Index>(edges_.size());
  edges_.push_back(figures);
  // For a triple listed twice in the file, only the first edge is recorded here, so observe counts
  // onto it.
  first_edge_.try_emplace({figures.from, figures.action, figures.to}, index);
  ActionGroup& g = group(figures.from, figures.action);
  g.edges.push_back(index);
  refigure(figures.from, g);
}

void PolicyModel::add_edge(const Edge& edge) {
  Index from = state(edge.from);
  Index to = state(edge.to);
  append_edge({from, action(edge.action), to, edge.count, edge.success_count, edge.sum_wall_ms});
}

void PolicyModel::observe(Index from, const std::string& action_name, Index to, bool success, uint64_t elapsed_ms) {
  Index a = action(action_name);
  auto found = first_edge_.find({from, a, to});
  if (found == first_edge_.end()) {
    append_edge({from, a, to, 1, success ? 1u : 0u, elapsed_ms});
    return;
  }
  Figures& e = edges_[found->second];
  e.count += 1;
  e.success_count += success ? 1 : 0;
  e.sum_wall_ms += elapsed_ms;
  refigure(from, group(from, a));
}

// The figures in the order and with the arithmetic the search has always
// used, so that every value comes out to the same bits.
void PolicyModel::refigure(Index s, ActionGroup& g) const {
  // Every figure is reset first, so a group whose edges all have zero calls keeps the defaults.
  g.observations = 0;
  g.mean_ms = 1.0;
  g.outcomes.clear();
  g.reach = 0;
  g.successor.reset();
  g.probability = 0;
  uint64_t n = 0;
  double wall = 0;
  for (Index i : g.edges) {
    n += edges_[i].count;
    wall += static_cast<double>(edges_[i].sum_wall_ms);
  }
  if (n == 0) return;
  g.observations = n;
  // For example, edges of 3 calls (2 successes to B, 90 ms) and 1 call (1 success to C, 10 ms)
  // give n = 4 and mean_ms = 25. The outcomes are B at 0.5 and C at 0.25, so reach is 0.75 and the
  // successor is B.
  g.mean_ms = std::max(wall / static_cast<double>(n), 1.0);
  double reach = 0;
  for (Index i : g.edges) {
    const Figures& e = edges_[i];
    // Calls that stay in the same state count in n, but are not outcomes.
    if (e.to == s) continue;
    double p = static_cast<double>(e.success_count) / static_cast<double>(n);
    if (!(p > 0)) continue;
    reach += p;
    g.outcomes.emplace_back(e.to, p);
    // Strict ">" keeps the first edge on a tie.
    if (p > g.probability) {
      g.successor = e.to;
      g.probability = p;
    }
  }
  // The file's success counts are not checked against its counts, so the sum is limited to 1.
  g.reach = std::clamp(reach, 0.0, 1.0);
}

}  // namespace zav::tools
