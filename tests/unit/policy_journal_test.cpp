// The graph in memory between recorded calls and policy.json: callers never
// wait for the file, every observation lands exactly once, one save covers the
// calls recorded while the last was written, another process's file is read
// again and an unchanged one is not, a damaged file is kept, and hints and
// file bytes are those of reading the file back at every call.
#include "tools/policy/policy_journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "mcp_server/adapters/policy_words.h"
#include "platform/files.h"
#include "support/policy_reference.h"
#include "support/policy_shapes.h"
#include "support/zav_bench.h"
#include "tools/policy/policy_file.h"

namespace zav::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const NodeDims kHealthy{"esp32dev", "none"};
const NodeDims kFailed{"esp32dev", "flash:fail"};

Observation failed_flash(uint64_t ms) { return Observation{kHealthy, kFailed, "flash", false, ms}; }
Observation repairing_flash(uint64_t ms) { return Observation{kFailed, kHealthy, "flash", true, ms}; }

uint64_t calls_in(const Graph& g) {
  uint64_t n = 0;
  for (const auto& e : g.edges) n += e.count;
  return n;
}

uint64_t calls_saved(const fs::path& file) { return calls_in(read_policy_file(file).graph); }

// The repairing calls the graph in memory has seen: the support of the procedure out of the failed state.
uint64_t repairs_seen(PolicyJournal& journal) { return journal.plan_from(bench_state_key(kFailed)).support; }

// A save that the test holds back: it can write the file first, then wait.
struct HeldSave {
  bool write_first = false;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls = 0;

  PolicyJournal::SaveFn fn() {
    return [this](const fs::path& path, const std::string& text) -> Result<platform::FileVersion> {
      if (++calls > 1) return platform::write_file_versioned(path, text);
      Result<platform::FileVersion> written = Error("not yet written");
      if (write_first) written = platform::write_file_versioned(path, text);
      entered.set_value();
      released.wait();
      return write_first ? written : platform::write_file_versioned(path, text);
    };
  }
};

TEST(PolicyJournal, CallersNeitherWaitForTheFileNorForEachOtherAndOneSaveCoversThem) {
  test::TempDir dir;
  HeldSave held;
  PolicyJournal journal(dir.path() / "policy.json", {}, held.fn());
  journal.add(repairing_flash(10));
  held.entered.get_future().wait();  // the writer is now stuck inside a save

  // Two sessions record and search the graph while the save hangs.
  auto session = [&](uint64_t ms) {
    return std::async(std::launch::async, [&journal, ms] {
      journal.add(repairing_flash(ms));
      return repairs_seen(journal);
    });
  };
  auto a = session(20);
  auto b = session(30);
  ASSERT_EQ(a.wait_for(60s), std::future_status::ready) << "a session waited for the held save";
  ASSERT_EQ(b.wait_for(60s), std::future_status::ready) << "a session waited for the held save";
  EXPECT_GE(a.get(), 2u);
  EXPECT_GE(b.get(), 2u);
  EXPECT_EQ(repairs_seen(journal), 3u);

  held.release.set_value();
  journal.flush();
  EXPECT_EQ(held.calls, 2) << "the calls made during the held save went out in one save";
  Graph saved = read_policy_file(journal.path()).graph;
  ASSERT_EQ(saved.edges.size(), 1u);
  EXPECT_EQ(saved.edges[0].count, 3u);
  EXPECT_EQ(saved.edges[0].sum_wall_ms, 60u);
  EXPECT_EQ(saved.edges[0].success_count, 3u);
}

TEST(PolicyJournal, ABatchAlreadyRenamedIntoPlaceIsNotCountedTwice) {
  test::TempDir dir;
  HeldSave held;
  held.write_first = true;  // the new file is in place, the writer not yet done
  PolicyJournal journal(dir.path() / "policy.json", {}, held.fn());
  journal.add(repairing_flash(10));
  held.entered.get_future().wait();
  EXPECT_EQ(calls_saved(journal.path()), 1u);
  journal.add(repairing_flash(10));
  EXPECT_EQ(repairs_seen(journal), 2u);
  held.release.set_value();
  journal.flush();
  EXPECT_EQ(calls_saved(journal.path()), 2u);
  journal.add(repairing_flash(10));
  journal.flush();
  EXPECT_EQ(calls_saved(journal.path()), 3u);
  EXPECT_EQ(repairs_seen(journal), 3u);
}

TEST(PolicyJournal, AnotherProcessesFileIsReadAtTheNextCall) {
  test::TempDir dir;
  fs::path file = dir.path() / "policy.json";
  PolicyJournal journal(file);
  journal.add(repairing_flash(5));
  journal.flush();

  // Another process saves a graph of its own, as a server of its own would.
  SavedPolicyGraph theirs;
  for (int i = 0; i < 4; ++i)
    theirs.apply(Observation{kFailed, kHealthy, "compile", true, 100}, bench_state_key(kFailed),
                 bench_state_key(kHealthy));
  ASSERT_TRUE(platform::write_file_atomically(file, theirs.text()).ok());
  journal.add(repairing_flash(5));
  journal.flush();
  Graph saved = read_policy_file(file).graph;
  ASSERT_EQ(saved.edges.size(), 2u);
  EXPECT_EQ(saved.edges[0].action, "compile");
  EXPECT_EQ(saved.edges[0].count, 4u);
  EXPECT_EQ(saved.edges[1].action, "flash");
  EXPECT_EQ(saved.edges[1].count, 1u) << "the call before their save is gone with our file";

  // `zav policy clear`: the graph starts again from the next call.
  fs::remove(file);
  journal.add(repairing_flash(5));
  EXPECT_EQ(repairs_seen(journal), 1u);
  journal.flush();
  EXPECT_EQ(calls_saved(file), 1u);
}

TEST(PolicyJournal, AnUnchangedFileIsNotReadAgain) {
  test::TempDir dir;
  fs::path file = dir.path() / "policy.json";
  PolicyJournal journal(file);
  journal.add(repairing_flash(5));
  journal.flush();
  // Bytes changed in place, at the same size, the time put back: nothing a
  // look at the file can tell apart, so only a read would see them.
  std::string text = test::read_file(file);
  size_t at = text.find("\"count\": 1");
  ASSERT_NE(at, std::string::npos);
  auto modified = fs::last_write_time(file);
  int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "7", 1, static_cast<off_t>(at + 9)), 1);
  ::close(fd);
  fs::last_write_time(file, modified);

  journal.add(repairing_flash(5));
  EXPECT_EQ(repairs_seen(journal), 2u);
  journal.flush();
  EXPECT_EQ(calls_saved(file), 2u);
}

TEST(PolicyJournal, ADamagedFileIsKeptAsideAndReportedOnce) {
  test::TempDir dir;
  fs::path file = dir.path() / "policy.json";
  test::write_file(file, R"({"version":"1","nodes":{},"edges":[{"count":-1}]})");
  std::vector<std::string> notices;
  {
    PolicyJournal journal(file, [&](const std::string& line) { notices.push_back(line); });
    journal.add(failed_flash(5));
    journal.flush();
    journal.add(failed_flash(5));
    journal.flush();
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("could not be read; kept it as " + file.string() + ".damaged-"), std::string::npos)
      << notices[0];
  EXPECT_EQ(calls_saved(file), 2u);
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (!entry.path().filename().string().starts_with("policy.json.damaged-")) continue;
    ++kept;
    EXPECT_EQ(test::read_file(entry.path()), R"({"version":"1","nodes":{},"edges":[{"count":-1}]})");
  }
  EXPECT_EQ(kept, 1);
}

TEST(PolicyJournal, WhatIsQueuedIsSavedBeforeTheJournalGoes) {
  test::TempDir dir;
  fs::path file = dir.path() / "state" / "policy.json";
  {
    PolicyJournal journal(file);
    for (int i = 0; i < 50; ++i) journal.add(failed_flash(1));
  }
  Graph saved = read_policy_file(file).graph;
  EXPECT_EQ(calls_in(saved), 50u);
  EXPECT_EQ(saved.nodes.size(), 2u);
}

TEST(PolicyJournal, ManySessionsAtOnceLoseNothing) {
  test::TempDir dir;
  fs::path file = dir.path() / "policy.json";
  PolicyJournal journal(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        journal.add(repairing_flash(2));
        (void)repairs_seen(journal);
      }
    });
  for (auto& t : threads) t.join();
  journal.flush();
  EXPECT_EQ(calls_saved(file), 100u);
  EXPECT_EQ(repairs_seen(journal), 100u);
}

// The calls of a run one at a time, each saved before the next: hints and
// file bytes as when every call read the file back, changed it and wrote it.
TEST(PolicyJournal, HintsAndFileAsWhenEveryCallReadTheFileBack) {
  test::TempDir dir;
  fs::path ours = dir.path() / "ours" / "policy.json", theirs = dir.path() / "theirs.json";
  for (const auto& shape : test::policy_graph_shapes()) {
    if (shape.name != "cycles and ties") continue;
    fs::create_directories(ours.parent_path());
    test::write_file(ours, test::policy_reference::serialize_policy_graph(shape.graph));
    test::write_file(theirs, test::policy_reference::serialize_policy_graph(shape.graph));
  }
  PolicyJournal journal(ours);
  size_t hints = 0;
  for (const auto& call : test::policy_call_run(9, 150)) {
    PolicyJournal::StateIds ids = journal.add(call);
    journal.flush();
    test::policy_reference::save_batch(theirs, {call});
    ASSERT_EQ(test::read_file(ours), test::read_file(theirs));
    ASSERT_EQ(ids.from, bench_state_key(call.before));
    ASSERT_EQ(ids.to, bench_state_key(call.after));
    if (ids.from == ids.to) continue;
    auto hint = mcp::repair_hint(call.after, journal.plan_from(ids.to), 0);
    auto want = mcp::repair_hint(call.after,
                            test::policy_reference::find_policy_path(read_policy_file(theirs).graph, ids.to), 0);
    ASSERT_EQ(hint, want);
    hints += hint.has_value();
  }
  EXPECT_GT(hints, 10u);
}

}  // namespace
}  // namespace zav::tools
