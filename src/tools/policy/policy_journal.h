#pragma once
// The recorder's way to policy.json. The graph lives in memory, numbered for
// the search, so that recording a call and finding a hint cost the same
// whatever the graph's size; the file is read again only when another process
// changed it. One writer thread saves: a save covers every call recorded
// while the previous one was being written, so the file is never more than
// one save behind and a tool call never waits for the file.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/files.h"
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
  // (replaced by tests that hold the writer back).
  explicit PolicyJournal(std::filesystem::path path, NoticeFn notice = {}, SaveFn save = {});
  // Saves what is still waiting, then stops the writer.
  ~PolicyJournal();
  PolicyJournal(const PolicyJournal&) = delete;
  PolicyJournal& operator=(const PolicyJournal&) = delete;

  struct StateIds {
    std::string from;
    std::string to;
  };
  // Adds the observation to the graph and has it saved; returns at once with
  // the ids of the states before and after.
  StateIds add(const Observation& observation);
  // The learned procedure out of the state `id` in the graph as it now is.
  PolicyPlan plan_from(const std::string& id);
  // Waits until everything added before the call is in the file (or its save failed).
  void flush();

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Pending {
    Observation observation;
    std::string from, to;
  };

  void sync_with_file();
  void load();
  void take_into_model(const Pending& pending);
  void run();

  std::filesystem::path path_;
  NoticeFn notice_;
  SaveFn save_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  // The file as last read or written, plus every pending observation.
  PolicyModel model_;
  // The file as last read or written; only the writer touches it while it saves.
  SavedPolicyGraph saved_;
  std::vector<Pending> pending_;  // in the model, not yet given to a save
  bool loaded_ = false;
  std::optional<platform::FileVersion> known_;  // of the file `saved_` was read from or written to; none: no file
  bool damaged_kept_ = false;  // known_ is a damaged file that could not be moved aside
  bool saving_ = false;
  uint64_t added_ = 0;  // observations added, ever
  uint64_t done_ = 0;   // observations saved (or lost), ever
  bool unmovable_reported_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace zav::tools
