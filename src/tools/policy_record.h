#pragma once
// What one MCP tool call teaches the bench policy graph: whether it succeeded
// and which bench state it left, read from the tool's name and result text;
// the observation added to the graph; and the repair hint for a faulty state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config_snapshot.h"
#include "tools/policy_graph.h"
#include "tools/policy_search.h"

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

// What calling the tool does, in a few words; an unknown tool names itself.
std::string action_description(const std::string& tool);

// "  {n}. {action} — {description}" for each step.
std::vector<std::string> format_policy_steps(const std::vector<PolicyStep>& steps);

// Milliseconds as whole seconds, a tie going to the even neighbour: 2500 -> "2".
std::string whole_seconds_text(double ms);

// The hint for the learned procedure `plan` out of `state`, when it is one
// and supported well enough; none for a healthy state.
std::optional<std::string> repair_hint(const NodeDims& state, const PolicyPlan& plan, uint64_t min_support);

// Whether recording is on: ZAV_POLICY can turn it off, else the configuration.
bool policy_enabled();

// The state before the first recorded call: the default device's board, no fault.
NodeDims initial_bench_state(const ConfigSnapshot& snapshot);

}  // namespace zav::tools
