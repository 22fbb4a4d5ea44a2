#pragma once
// Policy graphs of the shapes the repair search meets, and runs of recorded
// calls, each a fixed draw: chains (longer than a procedure may be), diamonds,
// cycles, ties between actions and between destinations, several faults,
// faults without a way out, edges seen too rarely to be advised, counts of 0,
// and random mixes.

#include <string>
#include <vector>

#include "tools/policy/policy_graph.h"
#include "tools/policy/policy_record.h"

namespace zav::test {

struct PolicyShape {
  std::string name;
  tools::Graph graph;
};

std::vector<PolicyShape> policy_graph_shapes();

// `count` calls of the bench tools, moving among a few boards and faults the
// way recorded calls do; the same run for the same seed.
std::vector<tools::Observation> policy_call_run(unsigned seed, size_t count);

}  // namespace zav::test
