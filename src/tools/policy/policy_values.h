#pragma once
// The value iteration of the repair search: each state's expected time in
// milliseconds to a healthy state. Sweeps go over the states with edges in
// ascending id order, each new value seen at once by the states after it,
// until no value moves by 0.001 ms or more, at most 1000 times. Healthy
// nodes are worth 0, every other state starts at +infinity.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/policy/policy_model.h"

namespace zav::tools {

// The values one iteration worked out, by state number.
class PolicyValueTable {
 public:
  PolicyValueTable(std::vector<double> values, std::unordered_map<PolicyModel::Index, uint32_t> local)
      : values_(std::move(values)), local_(std::move(local)) {}
  // For a table of some states only, the value of one of them.
  double operator[](PolicyModel::Index state) const { return local_.empty() ? values_[state] : values_[local_.at(state)]; }

 private:
  std::vector<double> values_;
  std::unordered_map<PolicyModel::Index, uint32_t> local_;  // empty: every state, by its own number
};

// The values of every state: one run serves every start.
PolicyValueTable solve_policy_values(const PolicyModel& model);

// The values of the states that `start` can reach, by an iteration over them
// alone, when that provably gives what an iteration over every state would:
// their values never read the others, so the two agree sweep for sweep, and
// they agree at the end when the iteration over the few stopped on a sweep
// that changed nothing (the longer run can only repeat it) or at the last
// sweep allowed. None otherwise, and when they are most of the graph.
std::optional<PolicyValueTable> solve_reachable_policy_values(const PolicyModel& model, PolicyModel::Index start);

}  // namespace zav::tools
