#pragma once
// The recorder's way to policy.json. Every recorded call is a whole
// load-change-save of the file under its lock (policy.lock), done before the
// call answers, so another process's change is what the next call starts
// from and no save of ours can undo it. The graph last read or written stays
// in memory, numbered for the search, only as a stand-in for the file while
// the file is the very one we read or wrote; any other file is read again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/files.h"
#include "tools/policy/policy_file.h"
#include "tools/policy/policy_graph.h"
#include "tools/policy/policy_model.h"
#include "tools/policy/policy_record.h"
#include "tools/policy/policy_saved_graph.h"
#include "tools/policy/policy_search.h"

namespace zav::tools {

class PolicyJournal {
 public:
  using SaveFn =
      std::function<Result<platform::FileVersion>(const std::filesystem::path&, const std::string& text)>;
  using NoticeFn = std::function<void(const std::string&)>;

  // `notice` hears of a damaged file set aside; `save` writes the file
  // (replaced by tests that hold a save back); `lock_wait` bounds the wait
  // for another process's change.
  explicit PolicyJournal(std::filesystem::path path, NoticeFn notice = {}, SaveFn save = {},
                         std::chrono::milliseconds lock_wait = kPolicyLockWait);
  PolicyJournal(const PolicyJournal&) = delete;
  PolicyJournal& operator=(const PolicyJournal&) = delete;

  struct StateIds {
    std::string from;
    std::string to;
  };
  struct Recorded {
    StateIds ids;
    // The learned procedure out of the state after, in the graph as saved; when asked for.
    std::optional<PolicyPlan> plan;
  };
  // Adds the observation to the graph in the file and saves it before
  // returning (a failed save is not reported: the file stays as it was). The
  // error: another process held the file's lock for longer than the wait.
  Result<Recorded> add(const Observation& observation, bool with_plan = false);
  // The learned procedure out of the state `id` in the graph the file holds now.
  Result<PolicyPlan> plan_from(const std::string& id);

  const std::filesystem::path& path() const { return path_; }

 private:
  // Under both locks: makes the graph in memory the file's.
  void sync_with_file();
  void load();

  std::filesystem::path path_;
  NoticeFn notice_;
  SaveFn save_;
  std::chrono::milliseconds lock_wait_;

  std::mutex mutex_;
  // The file as last read or written.
  SavedPolicyGraph saved_;
  PolicyModel model_;
  bool loaded_ = false;
  std::optional<platform::FileVersion> known_;  // of the file `saved_` was read from or written to; none: no file
  bool damaged_kept_ = false;  // known_ is a damaged file that could not be moved aside
  bool unmovable_reported_ = false;
};

}  // namespace zav::tools
