// The queue and writer thread between recorded tool calls and policy.json.
#include "tools/policy_journal.h"

#include <utility>

#include "platform/files.h"
#include "tools/policy_file.h"

namespace zav::tools {

PolicyJournal::PolicyJournal(std::filesystem::path path, NoticeFn notice, SaveFn save)
    : path_(std::move(path)),
      notice_(notice ? std::move(notice) : [](const std::string&) {}),
      save_(save ? std::move(save) : SaveFn(&platform::write_file_atomically)),
      writer_([this] { run(); }) {}

PolicyJournal::~PolicyJournal() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

void PolicyJournal::add(Observation observation) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(observation));
    ++added_;
  }
  wake_.notify_all();
}

void PolicyJournal::flush() {
  std::unique_lock lock(mutex_);
  uint64_t target = added_;
  drained_.wait(lock, [&] { return done_ >= target; });
}

Graph PolicyJournal::current() const {
  // The writer may rename a new file into place while we read. Its document is
  // published before the save, so a file equal to it already holds the batch;
  // a save that finished between our two looks makes us read again.
  for (int attempt = 0;; ++attempt) {
    std::unique_lock lock(mutex_);
    uint64_t commits = commits_;
    std::deque<Observation> pending = pending_;
    size_t in_flight = in_flight_;
    auto in_flight_text = in_flight_text_;
    lock.unlock();

    auto text = platform::path_metadata_readable(path_) ? platform::read_file(path_) : Result<std::string>(std::string());
    std::optional<Graph> parsed = text && !text->empty() ? parse_policy_graph(*text) : std::nullopt;

    lock.lock();
    if (commits != commits_ && attempt < 3) continue;
    lock.unlock();

    Graph graph = parsed ? std::move(*parsed) : Graph{};
    size_t skip = in_flight_text && text && *text == *in_flight_text ? in_flight : 0;
    for (size_t i = skip; i < pending.size(); ++i) apply_observation(graph, pending[i]);
    return graph;
  }
}

void PolicyJournal::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, nothing left
    size_t count = pending_.size();
    in_flight_ = count;
    lock.unlock();
    save_batch(count);
    lock.lock();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    in_flight_ = 0;
    in_flight_text_.reset();
    ++commits_;
    done_ += count;
    drained_.notify_all();
  }
}

void PolicyJournal::save_batch(size_t count) {
  PolicyLoad load = read_policy_file(path_);
  if (load.damaged) {
    // Kept aside once: the next save must not wipe what the damaged file held.
    auto aside = set_damaged_policy_aside(path_);
    if (aside) {
      notice_("policy graph " + path_.string() + " could not be read; kept it as " + aside->string() +
              " and started a new one");
    } else {
      if (!std::exchange(unmovable_reported_, true))
        notice_("policy graph " + path_.string() + " could not be read nor moved aside (" + aside.error().message() +
                "); not recording until it is removed");
      return;  // the observations are lost rather than the damaged file
    }
  }
  std::deque<Observation> batch;
  {
    std::lock_guard lock(mutex_);
    batch.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  for (const auto& observation : batch) apply_observation(load.graph, observation);
  auto text = std::make_shared<const std::string>(serialize_policy_graph(load.graph));
  {
    std::lock_guard lock(mutex_);
    in_flight_text_ = text;
  }
  (void)save_(path_, *text);  // a failed save loses the batch, never the previous file
}

}  // namespace zav::tools
