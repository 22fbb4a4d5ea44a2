#pragma once
// policy.json: the text of a graph, its strict reading, and the load and save
// of the file in the state folder.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/exclusive_file.h"
#include "tools/policy/policy_graph.h"

namespace zav::tools {

// policy.json in the state folder.
std::filesystem::path policy_graph_path();

// Pretty JSON, two blanks per level, keys in declaration order, no final line break.
std::string serialize_policy_graph(const Graph& graph);

// The graph of a document, or none when the document breaks the reading rules.
std::optional<Graph> parse_policy_graph(std::string_view text);

// What a load found.
struct PolicyLoad {
  Graph graph;
  // The file was there and readable but broke the reading rules.
  bool damaged = false;
};

// The graph in `path`: empty when the file is missing, unreadable or damaged.
PolicyLoad read_policy_file(const std::filesystem::path& path);

// The graph in policy.json, empty when there is none or it cannot be read.
Graph load_policy_graph();

// Replaces `path` in one step; a failure leaves the previous file whole.
Status write_policy_file(const std::filesystem::path& path, const Graph& graph);

// Saves to policy.json; failures are ignored, the previous file stays whole.
void save_policy_graph(const Graph& graph);

// How long a change of policy.json waits for another process's: a save of a
// large graph takes milliseconds, so a longer wait means a holder that hangs.
inline constexpr std::chrono::milliseconds kPolicyLockWait{10000};

// policy.lock beside the graph file: every zav process holds it around its
// load-change-save of the file and around its removal, so that none writes
// back a graph read before another's change.
std::filesystem::path policy_lock_path(const std::filesystem::path& graph_file);

// Holds that lock, waiting up to `wait` while another holds it; the error
// (of kind timed_out) names the lock file. Where no lock can be made at all
// (a folder that cannot be written) there is none to hold, and the file's
// own reads and writes fail or succeed as they always could.
Result<std::optional<platform::HeldFileLock>> lock_policy_file(const std::filesystem::path& graph_file,
                                                               std::chrono::milliseconds wait);

// Removes the graph file under its lock; a missing file is nothing to remove.
Status erase_policy_file(const std::filesystem::path& graph_file, std::chrono::milliseconds wait);

// Moves a damaged file aside to "<name>.damaged-<unix seconds>" so that the next
// save does not destroy what it held; gives the new path.
Result<std::filesystem::path> set_damaged_policy_aside(const std::filesystem::path& path);

}  // namespace zav::tools
