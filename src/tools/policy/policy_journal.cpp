// The graph in memory between recorded tool calls and policy.json, and the
// writer thread that saves it.
#include "tools/policy/policy_journal.h"

#include <utility>

#include "tools/policy/policy_file.h"

namespace zav::tools {

PolicyJournal::PolicyJournal(std::filesystem::path path, NoticeFn notice, SaveFn save)
    : path_(std::move(path)),
      notice_(notice ? std::move(notice) : [](const std::string&) {}),
      save_(save ? std::move(save) : SaveFn(&platform::write_file_versioned)),
      writer_([this] { run(); }) {}

PolicyJournal::~PolicyJournal() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

// Under the lock, never while a save is being written: the file changes only
// by a rename, so a file of the version we last saw still holds what we
// last read or wrote, and any other is another process's to read again.
void PolicyJournal::sync_with_file() {
  if (loaded_ && !damaged_kept_ && platform::file_version(path_) == known_) return;
  load();
}

void PolicyJournal::load() {
  Graph graph;
  std::optional<platform::FileVersion> seen = platform::file_version(path_);
  damaged_kept_ = false;
  if (seen) {
    auto read = platform::read_file_versioned(path_);
    if (read) seen = read->version;
    std::optional<Graph> parsed = read ? parse_policy_graph(read->text) : std::nullopt;
    if (parsed) {
      graph = std::move(*parsed);
    } else if (read) {
      // Kept aside once: the next save must not wipe what the damaged file held.
      auto aside = set_damaged_policy_aside(path_);
      if (aside) {
        notice_("policy graph " + path_.string() + " could not be read; kept it as " + aside->string() +
                " and started a new one");
        seen.reset();
      } else {
        damaged_kept_ = true;
        if (!std::exchange(unmovable_reported_, true))
          notice_("policy graph " + path_.string() + " could not be read nor moved aside (" +
                  aside.error().message() + "); not recording until it is removed");
      }
    }
  }
  saved_ = SavedPolicyGraph(std::move(graph));
  model_ = PolicyModel(saved_.graph());
  for (const Pending& pending : pending_) take_into_model(pending);
  known_ = seen;
  loaded_ = true;
}

void PolicyJournal::take_into_model(const Pending& p) {
  auto from = model_.state(p.from);
  auto to = model_.state(p.to);
  model_.add_node(from, p.observation.before);
  model_.add_node(to, p.observation.after);
  model_.observe(from, p.observation.tool, to, p.observation.success, p.observation.elapsed_ms);
}

PolicyJournal::StateIds PolicyJournal::add(const Observation& observation) {
  StateIds ids;
  {
    std::lock_guard lock(mutex_);
    if (!saving_) sync_with_file();  // else the writer looks before its next save
    auto from = model_.state_of(observation.before);
    auto to = model_.state_of(observation.after);
    Pending pending{observation, model_.id(from), model_.id(to)};
    take_into_model(pending);
    ids = StateIds{pending.from, pending.to};
    pending_.push_back(std::move(pending));
    ++added_;
  }
  wake_.notify_all();
  return ids;
}

PolicyPlan PolicyJournal::plan_from(const std::string& id) {
  std::lock_guard lock(mutex_);
  return plan_policy_from(model_, id);
}

void PolicyJournal::flush() {
  std::unique_lock lock(mutex_);
  uint64_t target = added_;
  drained_.wait(lock, [&] { return done_ >= target; });
}

void PolicyJournal::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, nothing left
    sync_with_file();
    std::vector<Pending> batch;
    batch.swap(pending_);
    if (damaged_kept_) {
      // The observations are lost rather than the damaged file.
      model_ = PolicyModel(saved_.graph());
    } else {
      saving_ = true;
      lock.unlock();
      for (const Pending& p : batch) saved_.apply(p.observation, p.from, p.to);
      auto written = save_(path_, saved_.text());  // a failed save leaves the previous file whole
      lock.lock();
      saving_ = false;
      // After a failure the batch stays in `saved_` and goes out with the next save.
      if (written) known_ = *written;
    }
    done_ += batch.size();
    drained_.notify_all();
  }
}

}  // namespace zav::tools
