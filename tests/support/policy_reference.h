#pragma once
// The bench policy's search and store as they were before the graph was kept
// in memory, numbered: a state's estimate worked out from the edges each time,
// a search run per state, and every recorded call read back from the file,
// changed and written whole. Kept only to show that the faster code gives the
// same plans, hints and file bytes.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/policy/policy_graph.h"
#include "tools/policy/policy_record.h"
#include "tools/policy/policy_search.h"

namespace zav::test::policy_reference {

tools::PolicyPlan find_policy_path(const tools::Graph& graph, const std::string& start);

// Visits of both ends, then the first edge with the call's triple or a new one.
void apply_observation(tools::Graph& graph, const tools::Observation& observation);

// The document through nlohmann's ordered JSON and its two-blank pretty print.
std::string serialize_policy_graph(const tools::Graph& graph);

// One save of a batch of calls: the file read, the calls applied, the file written whole.
void save_batch(const std::filesystem::path& file, const std::vector<tools::Observation>& batch);

}  // namespace zav::test::policy_reference
