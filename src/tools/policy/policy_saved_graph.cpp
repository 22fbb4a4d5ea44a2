// The saver's copy of policy.json and the order of its nodes.
#include "tools/policy/policy_saved_graph.h"

#include <functional>
#include <utility>

#include "tools/policy/policy_file.h"

namespace zav::tools {

size_t SavedPolicyGraph::TripleHash::operator()(const Triple& t) const {
  std::hash<std::string> h;
  return (h(std::get<0>(t)) * 31 + h(std::get<1>(t))) * 31 + h(std::get<2>(t));
}

SavedPolicyGraph::SavedPolicyGraph(Graph graph) : graph_(std::move(graph)) {
  for (size_t i = 0; i < graph_.edges.size(); ++i) {
    const Edge& e = graph_.edges[i];
    first_edge_.try_emplace(Triple{e.from, e.action, e.to}, i);
  }
}

void SavedPolicyGraph::visit(const std::string& id, const NodeDims& dims) {
  auto found = graph_.nodes.find(id);
  if (found != graph_.nodes.end()) {
    ++found->second.visits;
    return;
  }
  graph_.nodes.emplace(id, Node{dims, state_summary(dims), 1});
}

void SavedPolicyGraph::apply(const Observation& o, const std::string& from, const std::string& to) {
  visit(from, o.before);
  visit(to, o.after);
  auto [slot, added] = first_edge_.try_emplace(Triple{from, o.tool, to}, graph_.edges.size());
  if (added) {
    graph_.edges.push_back(Edge{from, o.tool, to, 1, o.success ? 1u : 0u, o.elapsed_ms});
    return;
  }
  Edge& edge = graph_.edges[slot->second];
  edge.count += 1;
  edge.success_count += o.success ? 1 : 0;
  edge.sum_wall_ms += o.elapsed_ms;
}

std::string SavedPolicyGraph::text() {
  std::string document = serialize_policy_graph(graph_);
  // A read of the document inserts the nodes into a new map in the order
  // written; moving them over in that order gives the map that read would.
  std::unordered_map<std::string, Node> reread;
  for (auto it = graph_.nodes.begin(); it != graph_.nodes.end();) reread.insert(graph_.nodes.extract(it++));
  graph_.nodes = std::move(reread);
  return document;
}

}  // namespace zav::tools
