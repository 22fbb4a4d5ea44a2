#pragma once
// The recorder's way to policy.json: observations are queued and one writer
// thread folds them into the file, so a tool call never waits for a load and
// save of another call. Reading the graph "as it will be" (file plus queue)
// takes no lock across file work either.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "tools/policy_graph.h"
#include "tools/policy_record.h"

namespace zav::tools {

class PolicyJournal {
 public:
  using SaveFn = std::function<Status(const std::filesystem::path&, const std::string& text)>;
  using NoticeFn = std::function<void(const std::string&)>;

  // `notice` hears of a damaged file set aside; `save` writes the file
  // (replaced by tests that hold the writer back).
  explicit PolicyJournal(std::filesystem::path path, NoticeFn notice = {}, SaveFn save = {});
  // Saves what is still queued, then stops the writer.
  ~PolicyJournal();
  PolicyJournal(const PolicyJournal&) = delete;
  PolicyJournal& operator=(const PolicyJournal&) = delete;

  // Queues the observation; returns at once.
  void add(Observation observation);
  // policy.json with every queued observation applied, each exactly once.
  Graph current() const;
  // Waits until everything queued before the call is in the file (or its save failed).
  void flush();

  const std::filesystem::path& path() const { return path_; }

 private:
  void run();
  void save_batch(size_t count);

  std::filesystem::path path_;
  NoticeFn notice_;
  SaveFn save_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<Observation> pending_;  // oldest first; the first `in_flight_` are being saved
  size_t in_flight_ = 0;
  std::shared_ptr<const std::string> in_flight_text_;  // the document being saved
  uint64_t commits_ = 0;                               // saves finished (or abandoned)
  uint64_t added_ = 0;                                 // observations queued, ever
  uint64_t done_ = 0;                                  // observations saved (or lost), ever
  bool unmovable_reported_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace zav::tools
