#pragma once
// The policy graph as the repair search reads it: state ids and action names
// numbered once, each state's edges grouped by action in name order, and each
// group's figures (calls, mean time, the share of each destination) worked out
// when its edges change, so that a search touches numbers only. Built from a
// graph, and kept up to date one observed call at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tools/policy/policy_graph.h"

namespace zav::tools {

class PolicyModel {
 public:
  using Index = uint32_t;

  // One action's edges out of one state, and what the search reads of them.
  struct ActionGroup {
    Index action = 0;
    std::vector<Index> edges;  // in graph order
    uint64_t observations = 0;  // the calls of every edge, whatever their outcome
    double mean_ms = 1.0;       // never below 1
    // The destinations other than the state itself reached by successful
    // calls, in graph order, each with its share of the observations.
    std::vector<std::pair<Index, double>> outcomes;
    double reach = 0;  // the sum of those shares, limited to 1
    std::optional<Index> successor;  // the likeliest of them, the first on a tie
    double probability = 0;
  };

  PolicyModel() = default;
  explicit PolicyModel(const Graph& graph);

  // The number of a state id, numbered on first sight.
  Index state(std::string_view id);
  std::optional<Index> find_state(std::string_view id) const;
  // The number of a bench state's id; the id is worked out once per state.
  Index state_of(const NodeDims& dims);
  // Marks a state as a node of the graph; the first dims given stay.
  void add_node(Index state, const NodeDims& dims);
  // Appends an edge as a file lists it.
  void add_edge(const Edge& edge);
  // One more call of `action` from `from` that led to `to`: counted on the
  // first edge with that triple, or on a new edge at the end.
  void observe(Index from, const std::string& action, Index to, bool success, uint64_t elapsed_ms);

  size_t state_count() const { return ids_.size(); }
  const std::string& id(Index state) const { return ids_[state]; }
  bool is_node(Index state) const { return node_[state]; }
  // A node whose fault is exactly "none".
  bool healthy(Index state) const { return healthy_[state]; }
  bool has_nodes() const { return nodes_ > 0; }
  const std::vector<ActionGroup>& groups(Index state) const { return groups_[state]; }
  // The states with outgoing edges, their ids in ascending byte order.
  const std::vector<Index>& sources() const { return sources_; }
  const std::string& action_name(Index action) const { return actions_[action]; }

 private:
  struct Figures {
    Index from, action, to;
    uint64_t count, success_count, sum_wall_ms;
  };
  struct TripleHash {
    size_t operator()(const std::tuple<Index, Index, Index>& t) const;
  };
  struct DimsHash {
    size_t operator()(const NodeDims& d) const;
  };
  // Looks ids up without making a string of them.
  struct IdHash {
    using is_transparent = void;
    size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };

  Index action(const std::string& name);
  ActionGroup& group(Index from, Index action);
  void append_edge(Figures figures);
  void refigure(Index state, ActionGroup& group) const;

  std::vector<std::string> ids_;
  std::unordered_map<std::string, Index, IdHash, std::equal_to<>> by_id_;
  std::unordered_map<NodeDims, Index, DimsHash> by_dims_;
  std::vector<bool> node_, healthy_;
  size_t nodes_ = 0;
  std::vector<std::string> actions_;
  std::unordered_map<std::string, Index> by_action_;
  std::vector<Figures> edges_;
  std::unordered_map<std::tuple<Index, Index, Index>, Index, TripleHash> first_edge_;
  std::vector<std::vector<ActionGroup>> groups_;
  std::vector<Index> sources_;
};

}  // namespace zav::tools
