// The MCP server's bench policy recorder.
#include "mcp_server/adapters/bench_policy.h"

#include <cstdio>

#include "config/policy_switch.h"
#include "mcp_server/adapters/policy_words.h"
#include "tools/policy/policy_file.h"
#include "tools/policy/policy_record.h"

namespace zav::mcp {

GraphBenchPolicyRecorder::GraphBenchPolicyRecorder(LogFn log)
    : log_(log ? std::move(log) : [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      }) {}

bool GraphBenchPolicyRecorder::enabled() { return policy_recording_on(); }

tools::PolicyJournal& GraphBenchPolicyRecorder::journal() {
  // The state folder is fixed for the life of the process; it is looked up at
  // the first recorded call.
  std::call_once(journal_once_, [this] {
    journal_ = std::make_unique<tools::PolicyJournal>(tools::policy_graph_path(), log_);
  });
  return *journal_;
}

std::optional<std::string> GraphBenchPolicyRecorder::record(BenchStateSlot& slot, const ConfigSnapshot& snapshot,
                                                            const std::string& tool, const std::string& result_text,
                                                            uint64_t elapsed_ms) {
  // Held for the whole recording, the save and the search included, so that
  // the graph takes the transitions in their order and each hint is searched
  // in the graph its own call left.
  std::lock_guard lock(slot.mutex);
  NodeDims before = slot.state ? *slot.state : tools::initial_bench_state(snapshot);
  tools::Observation observation = tools::observe_call(before, tool, result_text, elapsed_ms);
  slot.state = observation.after;
  if (!tools::worth_storing(observation)) return std::nullopt;
  bool hint_possible = observation.after.fault != tools::kHealthyFault && observation.before != observation.after;
  auto recorded = journal().add(observation, hint_possible);
  if (!recorded) {
    log_("the call of " + tool + " was not recorded in the policy graph: " + recorded.error().message());
    return std::nullopt;
  }
  if (!recorded->plan || recorded->ids.from == recorded->ids.to) return std::nullopt;
  return repair_hint(observation.after, *recorded->plan, snapshot.config.policy.min_support);
}

}  // namespace zav::mcp
