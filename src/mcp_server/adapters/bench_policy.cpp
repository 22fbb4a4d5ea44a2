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
  tools::Observation observation;
  tools::PolicyJournal::StateIds ids;
  {
    // Held only to move the state on and add the call, so the graph takes
    // the transitions in their order; the file work happens elsewhere.
    std::lock_guard lock(slot.mutex);
    NodeDims before = slot.state ? *slot.state : tools::initial_bench_state(snapshot);
    observation = tools::observe_call(before, tool, result_text, elapsed_ms);
    slot.state = observation.after;
    if (!tools::worth_storing(observation)) return std::nullopt;
    ids = journal().add(observation);
  }
  if (ids.from == ids.to || observation.after.fault == tools::kHealthyFault) return std::nullopt;
  return repair_hint(observation.after, journal().plan_from(ids.to), snapshot.config.policy.min_support);
}

void GraphBenchPolicyRecorder::flush() { journal().flush(); }

}  // namespace zav::mcp
