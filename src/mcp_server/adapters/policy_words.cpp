// The repair hint and its pieces.
#include "mcp_server/adapters/policy_words.h"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "tools/policy/policy_record.h"

namespace zav::mcp {

namespace {

// Ten tool names, each with a few words saying what calling it does. action_description scans them
// in order and uses the first match.
constexpr std::array<std::pair<const char*, const char*>, 10> kDescriptions{{
    {"flash", "compile and upload the (fixed) sketch to the board"},
    {"compile", "compile the sketch to verify it builds"},
    {"serial_read", "capture serial output to check the device behavior"},
    {"serial_write", "send input to the device over serial"},
    {"reset_device", "hardware-reset the board via DTR"},
    {"list_devices", "enumerate the connected boards"},
    {"get_device_info", "inspect the connected board"},
    {"diagnose", "classify the crash locally from the serial output"},
    {"repair", "run the platform diagnosis to find the root cause"},
    {"ota_deploy", "roll out the build over the air"},
}};

}  // namespace

std::string action_description(const std::string& tool) {
  for (const auto& [name, description] : kDescriptions)
    if (tool == name) return description;
  // An unknown tool name is returned as it is, so a step is never left without words.
  return tool;
}

std::vector<std::string> format_policy_steps(const std::vector<tools::PolicyStep>& steps) {
  std::vector<std::string> lines;
  // Steps are numbered from 1: a plan of compile then flash gives "  1. compile — …" and "  2.
  // flash — …".
  for (size_t i = 0; i < steps.size(); ++i)
    lines.push_back(fmt::format("  {}. {} — {}", i + 1, steps[i].action, action_description(steps[i].action)));
  return lines;
}

// 3500 ms gives 3.5, which rounds to even as 4, so the text is "4". 1499 ms gives "1". The value
// is rounded before formatting, so the rounding is decided by nearbyint, not by fmt.
std::string whole_seconds_text(double ms) {
  // nearbyint follows the default rounding mode: to nearest, ties to even.
  return fmt::format("{:.0f}", std::nearbyint(ms / 1000.0));
}

std::optional<std::string> repair_hint(const tools::NodeDims& state, const tools::PolicyPlan& plan,
                                       uint64_t min_support) {
  // No hint unless repair_advised approves the plan for this state with at least the given
  // support.
  if (!tools::repair_advised(state, plan, min_support)) return std::nullopt;
  // The hint carries the state summary, the run count, the expected seconds and the numbered steps
  // on their own lines.
  return fmt::format(
      "[zav policy] Learned repair procedure for this bench state ({}), observed to fix it in {} prior run(s) "
      "(~{}s expected):\n{}\nFollow it as your plan; you still fill in the specifics (which sketch/fix). "
      "Deviate only if you find concrete evidence a step is wrong.",
      tools::state_summary(state), plan.support, whole_seconds_text(plan.expected_cost_ms),
      fmt::join(format_policy_steps(plan.steps), "\n"));
}

}  // namespace zav::mcp
