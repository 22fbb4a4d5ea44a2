#pragma once
// The words of the bench policy: the repair hint a tool call's answer may
// carry, and the pieces `zav policy` shares with it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/policy/policy_graph.h"
#include "tools/policy/policy_search.h"

namespace zav::mcp {

// What calling the tool does, in a few words; an unknown tool names itself.
std::string action_description(const std::string& tool);

// "  {n}. {action} — {description}" for each step.
std::vector<std::string> format_policy_steps(const std::vector<tools::PolicyStep>& steps);

// Milliseconds as whole seconds, a tie going to the even neighbour: 2500 -> "2".
std::string whole_seconds_text(double ms);

// The hint for the learned procedure `plan` out of `state`, when one is
// advised (tools::repair_advised).
std::optional<std::string> repair_hint(const tools::NodeDims& state, const tools::PolicyPlan& plan,
                                       uint64_t min_support);

}  // namespace zav::mcp
