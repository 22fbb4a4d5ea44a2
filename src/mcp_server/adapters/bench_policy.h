#pragma once
// The bench policy recorder of the MCP server: each tool call moves the
// server's bench state on, is saved in policy.json before it answers, and a
// call that brought the bench into a faulty state may come back with the
// learned repair hint.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mcp_server/adapters/bench_policy_seam.h"
#include "tools/policy/policy_journal.h"

namespace zav::mcp {

class GraphBenchPolicyRecorder final : public BenchPolicyRecorder {
 public:
  using LogFn = std::function<void(const std::string&)>;
  // `log` takes the server's own notices (a damaged policy.json set aside, a
  // call not recorded because another process kept the file locked);
  // standard error by default.
  explicit GraphBenchPolicyRecorder(LogFn log = {});

  bool enabled() override;
  std::optional<std::string> record(BenchStateSlot& slot, const ConfigSnapshot& snapshot, const std::string& tool,
                                    const std::string& result_text, uint64_t elapsed_ms) override;

 private:
  tools::PolicyJournal& journal();

  LogFn log_;
  std::once_flag journal_once_;
  std::unique_ptr<tools::PolicyJournal> journal_;
};

}  // namespace zav::mcp
