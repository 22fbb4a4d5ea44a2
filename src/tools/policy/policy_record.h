#pragma once
// What one MCP tool call teaches the bench policy graph: whether it succeeded
// and which bench state it left, read from the tool's name and result text;
// the observation added to the graph; and whether a repair is advised.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config_snapshot.h"
#include "tools/policy/policy_graph.h"
#include "tools/policy/policy_search.h"

namespace zav::tools {

struct CallOutcome {
  bool success = true;
  std::optional<std::string> device_override;  // "" stands for no board
  std::optional<std::string> crash_class;
  bool serial_no_crash = false;
};

CallOutcome read_call_outcome(const std::string& tool, const std::string& text);

// The bench state after a call of `tool` in `before` with `outcome`.
NodeDims state_after(const NodeDims& before, const std::string& tool, const CallOutcome& outcome);

// One tool call between two bench states.
struct Observation {
  NodeDims before;
  NodeDims after;
  std::string tool;
  bool success = true;
  uint64_t elapsed_ms = 0;
};

// Reads the call and moves the bench state on.
Observation observe_call(const NodeDims& before, const std::string& tool, const std::string& text,
                         uint64_t elapsed_ms);

// Whether the call teaches anything: a successful call that changed nothing is
// dropped, except for the tools whose calls are repairs in themselves.
bool worth_storing(const Observation& observation);

// Whether the learned procedure `plan` out of `state` is advised: a faulty
// state, a procedure found, and supported well enough.
bool repair_advised(const NodeDims& state, const PolicyPlan& plan, uint64_t min_support);

// The state before the first recorded call: the default device's board, no fault.
NodeDims initial_bench_state(const ConfigSnapshot& snapshot);

}  // namespace zav::tools
