#pragma once
// The graph as policy.json holds it, kept by the saver between saves. Every
// save writes it whole; its nodes come out in the order a fresh read of the
// previous file followed by the new observations would give them, so that the
// file is byte for byte what it was when each save read the file back first.

#include <cstddef>
#include <string>
#include <tuple>
#include <unordered_map>

#include "tools/policy/policy_graph.h"
#include "tools/policy/policy_record.h"

namespace zav::tools {

class SavedPolicyGraph {
 public:
  SavedPolicyGraph() = default;
  // A graph as read from the file.
  explicit SavedPolicyGraph(Graph graph);

  // Adds the observation, whose states have the ids `from` and `to`: visits
  // of both ends, then the first edge with that triple, or a new one.
  void apply(const Observation& observation, const std::string& from, const std::string& to);
  // The document to save; the nodes are then seated as reading it back would seat them.
  std::string text();
  const Graph& graph() const { return graph_; }

 private:
  using Triple = std::tuple<std::string, std::string, std::string>;
  struct TripleHash {
    size_t operator()(const Triple& t) const;
  };
  void visit(const std::string& id, const NodeDims& dims);

  Graph graph_;
  std::unordered_map<Triple, size_t, TripleHash> first_edge_;
};

}  // namespace zav::tools
