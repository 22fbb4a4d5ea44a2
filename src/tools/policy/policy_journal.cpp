// Recorded tool calls into policy.json, with the graph kept in memory while
// the file is unchanged.
#include "tools/policy/policy_journal.h"

#include <utility>

namespace zav::tools {

namespace {

// Every recorded call saves the whole graph before it answers; waiting for the
// disk each time would cost more than the call itself. The rename still shows
// every reader a whole file, and a graph damaged by a power cut is set aside
// like any unreadable one: what is at stake is the last calls' counts. The
// save runs under the lock, whose file is in the same folder: the folder is there.
Result<platform::FileVersion> save_unsynced(const std::filesystem::path& path, const std::string& text) {
  return platform::replace_file_versioned(path, text, platform::Durability::unsynced);
}

}  // namespace

PolicyJournal::PolicyJournal(std::filesystem::path path, NoticeFn notice, SaveFn save,
                             std::chrono::milliseconds lock_wait)
    : path_(std::move(path)),
      notice_(notice ? std::move(notice) : [](const std::string&) {}),
      save_(save ? std::move(save) : SaveFn(save_unsynced)),
      lock_wait_(lock_wait) {}

// The file changes only by a rename, so a file of the version we last saw
// still holds what we last read or wrote, and any other is to be read again.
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
  known_ = seen;
  loaded_ = true;
}

Result<PolicyJournal::Recorded> PolicyJournal::add(const Observation& o, bool with_plan) {
  std::lock_guard lock(mutex_);
  auto held = lock_policy_file(path_, lock_wait_);
  if (!held) return std::move(held).error();
  sync_with_file();
  auto from = model_.state_of(o.before);
  auto to = model_.state_of(o.after);
  Recorded recorded{StateIds{model_.id(from), model_.id(to)}, std::nullopt};
  saved_.apply(o, recorded.ids.from, recorded.ids.to);
  model_.add_node(from, o.before);
  model_.add_node(to, o.after);
  model_.observe(from, o.tool, to, o.success, o.elapsed_ms);
  bool saved = false;
  if (!damaged_kept_) {  // else the observation is lost rather than the damaged file
    auto written = save_(path_, saved_.text());
    if (written) {
      known_ = *written;
      saved = true;
    }
  }
  // The graph in memory now holds what the file does not: the next call reads the file.
  if (!saved) loaded_ = false;
  held->reset();
  if (with_plan) recorded.plan = plan_policy_from(model_, recorded.ids.to);
  return recorded;
}

Result<PolicyPlan> PolicyJournal::plan_from(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto held = lock_policy_file(path_, lock_wait_);
  if (!held) return std::move(held).error();
  sync_with_file();
  held->reset();
  return plan_policy_from(model_, id);
}

}  // namespace zav::tools
