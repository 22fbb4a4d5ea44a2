// The value iteration over a flat copy of the figures it reads.
#include "tools/policy/policy_values.h"

#include <algorithm>
#include <limits>

namespace zav::tools {

namespace {

using Index = PolicyModel::Index;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kConverged = 0.001;
constexpr int kMaxSweeps = 1000;

// The states of one iteration, numbered locally, and what a sweep reads of
// them, in the order it reads it.
struct Sweeps {
  std::vector<double> value;          // by local state
  std::vector<uint32_t> order;        // the local states swept, ids ascending
  std::vector<uint32_t> group_at;     // by sweep position: its groups are [group_at[pos], group_at[pos + 1])
  std::vector<double> mean, reach;    // by group
  std::vector<uint32_t> outcome_at;   // by group: its outcomes are [outcome_at[g], outcome_at[g + 1])
  std::vector<uint32_t> target;       // by outcome: a local state
  std::vector<double> share;          // by outcome
  std::vector<uint32_t> reader_at;    // by local state: its readers are [reader_at[s], reader_at[s + 1])
  std::vector<uint32_t> readers;      // sweep positions
};

// `members` in local order; `swept` the members with edges, by model number,
// ids ascending; `local_of` turns a model number into a local one.
template <class LocalOf>
Sweeps lay_out(const PolicyModel& model, const std::vector<Index>& members, const std::vector<Index>& swept,
               const LocalOf& local_of) {
  Sweeps w;
  w.value.assign(members.size(), kInfinity);
  for (size_t i = 0; i < members.size(); ++i)
    if (model.healthy(members[i])) w.value[i] = 0.0;
  for (Index s : swept)
    if (w.value[local_of(s)] != 0.0) w.order.push_back(local_of(s));
  w.reader_at.assign(members.size() + 1, 0);
  for (uint32_t local : w.order) {
    w.group_at.push_back(static_cast<uint32_t>(w.mean.size()));
    for (const auto& g : model.groups(members[local])) {
      w.mean.push_back(g.mean_ms);
      w.reach.push_back(g.reach);
      w.outcome_at.push_back(static_cast<uint32_t>(w.target.size()));
      for (const auto& [to, p] : g.outcomes) {
        w.target.push_back(local_of(to));
        w.share.push_back(p);
        ++w.reader_at[w.target.back() + 1];
      }
    }
  }
  w.group_at.push_back(static_cast<uint32_t>(w.mean.size()));
  w.outcome_at.push_back(static_cast<uint32_t>(w.target.size()));
  for (size_t i = 1; i < w.reader_at.size(); ++i) w.reader_at[i] += w.reader_at[i - 1];
  w.readers.resize(w.reader_at.back());
  std::vector<uint32_t> next(w.reader_at.begin(), w.reader_at.end() - 1);
  for (uint32_t pos = 0; pos < w.order.size(); ++pos)
    for (uint32_t g = w.group_at[pos]; g < w.group_at[pos + 1]; ++g)
      for (uint32_t o = w.outcome_at[g]; o < w.outcome_at[g + 1]; ++o) w.readers[next[w.target[o]]++] = pos;
  return w;
}

// The cheapest action's cost at a sweep position, with the arithmetic the
// search has always used: the first action stands unless a later one is
// strictly cheaper.
double best_q(const Sweeps& w, uint32_t pos) {
  double best = kInfinity;
  for (uint32_t g = w.group_at[pos]; g < w.group_at[pos + 1]; ++g) {
    double total = w.mean[g];
    for (uint32_t o = w.outcome_at[g]; o < w.outcome_at[g + 1]; ++o) total += w.share[o] * w.value[w.target[o]];
    double q = w.reach[g] > 0 ? total / w.reach[g] : kInfinity;
    if (g == w.group_at[pos] || q < best) best = q;
  }
  return best;
}

// Which sweep positions still need a look, as bits.
class PositionSet {
 public:
  PositionSet(size_t size, bool all) : words_((size + 63) / 64, all ? ~uint64_t{0} : 0) {
    if (all && size % 64) words_.back() = (uint64_t{1} << (size % 64)) - 1;
  }
  void add(uint32_t pos) { words_[pos / 64] |= uint64_t{1} << (pos % 64); }
  // The lowest position at or after `from`, taken out of the set; false when none.
  bool take_from(uint32_t& pos, uint32_t from) {
    for (size_t w = from / 64; w < words_.size(); ++w) {
      uint64_t word = words_[w];
      if (w == from / 64) word &= ~uint64_t{0} << (from % 64);
      if (!word) continue;
      pos = static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(word)));
      words_[w] &= ~(uint64_t{1} << (pos % 64));
      return true;
    }
    return false;
  }
  void swap(PositionSet& other) { words_.swap(other.words_); }
  void clear() { std::fill(words_.begin(), words_.end(), 0); }

 private:
  std::vector<uint64_t> words_;
};

// Runs the sweeps. A state none of whose destinations changed since its last
// look would come out the same, so only the others are looked at: the values
// and the number of sweeps are those of looking at every state every time.
// True when the last sweep changed nothing or was the last one allowed: more
// sweeps would leave every value as it is.
bool iterate(Sweeps& w) {
  PositionSet now(w.order.size(), true), next(w.order.size(), false);
  for (int round = 1; round <= kMaxSweeps; ++round) {
    double largest = 0;
    uint32_t pos = 0;
    for (uint32_t from = 0; now.take_from(pos, from); from = pos + 1) {
      double q = best_q(w, pos);
      double& slot = w.value[w.order[pos]];
      if (!(q < slot)) continue;
      largest = std::max(largest, slot == kInfinity ? kInfinity : slot - q);
      slot = q;
      uint32_t s = w.order[pos];
      for (uint32_t r = w.reader_at[s]; r < w.reader_at[s + 1]; ++r) {
        uint32_t reader = w.readers[r];
        if (reader > pos)
          now.add(reader);  // still to come in this sweep
        else
          next.add(reader);
      }
    }
    if (largest < kConverged) return largest == 0 || round == kMaxSweeps;
    now.swap(next);
    next.clear();
  }
  return true;
}

}  // namespace

PolicyValueTable solve_policy_values(const PolicyModel& model) {
  std::vector<Index> everyone(model.state_count());
  for (Index s = 0; s < everyone.size(); ++s) everyone[s] = s;
  Sweeps w = lay_out(model, everyone, model.sources(), [](Index s) { return s; });
  iterate(w);
  return PolicyValueTable(std::move(w.value), {});
}

std::optional<PolicyValueTable> solve_reachable_policy_values(const PolicyModel& model, Index start) {
  std::unordered_map<Index, uint32_t> local{{start, 0}};
  std::vector<Index> members{start};
  std::vector<Index> swept;
  for (size_t i = 0; i < members.size(); ++i) {
    Index s = members[i];
    if (!model.groups(s).empty()) swept.push_back(s);
    for (const auto& g : model.groups(s))
      for (const auto& outcome : g.outcomes)
        if (local.try_emplace(outcome.first, static_cast<uint32_t>(members.size())).second)
          members.push_back(outcome.first);
  }
  // Over most of the graph, the few cost what everyone does and may still decline.
  if (members.size() > model.state_count() / 2 && members.size() > 64) return std::nullopt;
  std::sort(swept.begin(), swept.end(), [&model](Index a, Index b) { return model.id(a) < model.id(b); });
  Sweeps w = lay_out(model, members, swept, [&local](Index s) { return local.at(s); });
  if (!iterate(w)) return std::nullopt;
  return PolicyValueTable(std::move(w.value), std::move(local));
}

}  // namespace zav::tools
