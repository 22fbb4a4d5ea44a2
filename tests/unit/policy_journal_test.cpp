// The graph in memory between recorded calls and policy.json: every call is in
// the file when it returns, exactly once; another writer waits for a save
// under way and its file is what the next call starts from; a lock held too
// long refuses the call; another process's file is read again and an
// unchanged one is not; a damaged file is kept; and hints and file bytes are
// those of reading the file back at every call.
#include "tools/policy/policy_journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "mcp_server/adapters/policy_words.h"
#include "platform/exclusive_file.h"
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

// The repairing calls in the graph as the journal sees it now: the support of the procedure out of the failed state.
uint64_t repairs_seen(PolicyJournal& journal) { return journal.plan_from(bench_state_key(kFailed)).value().support; }

void record(PolicyJournal& journal, const Observation& call) { ASSERT_TRUE(journal.add(call).ok()); }

// A first save that the test holds back before it writes.
struct HeldSave {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls = 0;

  PolicyJournal::SaveFn fn() {
    return [this](const fs::path& path, const std::string& text) -> Result<platform::FileVersion> {
      if (++calls == 1) {
        entered.set_value();
        released.wait();
      }
      return platform::write_file_versioned(path, text);
    };
  }
};

// Another server saving into the same folder while our save hangs: it waits
// for the lock, starts from our file, and our next call starts from its file.
TEST(PolicyJournal, AnotherWriterWaitsForASaveThatHangsAndTheNextCallStartsFromItsFile) {
  test::TempDir dir;
  fs::path file = dir.path() / "policy.json";
  HeldSave held;
  PolicyJournal ours(file, {}, held.fn());
  PolicyJournal theirs(file);
  auto first = std::async(std::launch::async, [&] { return ours.add(repairing_flash(10)).ok(); });
  held.entered.get_future().wait();  // our save is now stuck, the lock held
  auto outside = std::async(std::launch::async, [&] { return theirs.add(repairing_flash(20)).ok(); });
  EXPECT_EQ(outside.wait_for(200ms), std::future_status::timeout) << "it saved while our save was under way";
  EXPECT_FALSE(fs::exists(file));
  held.release.set_value();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(outside.get());
  record(ours, repairing_flash(30));

  Graph saved = read_policy_file(file).graph;
  ASSERT_EQ(saved.edges.size(), 1u);
  EXPECT_EQ(saved.edges[0].count, 3u);
  EXPECT_EQ(saved.edges[0].sum_wall_ms, 60u);
  EXPECT_EQ(repairs_seen(ours), 3u);
  EXPECT_EQ(repairs_seen(theirs), 3u);
}

// A save that failed, having put its file in place or not: the next call
// starts from what the file holds, so the call is counted once or not at all.
TEST(PolicyJournal, ACallWhoseSaveFailedCountsAsTheFileHoldsIt) {
  struct Case {
    const char* name;
    bool writes;
    uint64_t counted;
  } cases[] = {{"written, then a failure", true, 2}, {"not written", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::path file = dir.path() / "policy.json";
    int saves = 0;
    PolicyJournal journal(file, {}, [&](const fs::path& path, const std::string& text) -> Result<platform::FileVersion> {
      if (++saves > 1) return platform::write_file_versioned(path, text);
      if (c.writes) (void)platform::write_file_versioned(path, text);
      return Error("the disk said no");
    });
    record(journal, repairing_flash(10));
    EXPECT_EQ(fs::exists(file), c.writes);
    record(journal, repairing_flash(10));
    EXPECT_EQ(calls_saved(file), c.counted);
    EXPECT_EQ(repairs_seen(journal), c.counted);
  }
}

// Another process that keeps the lock past the wait: the call is refused with
// the lock's name, and the file is left as it was.
TEST(PolicyJournal, ALockHeldPastTheWaitRefusesTheCall) {
  test::TempDir dir;
  fs::path file = dir.path() / "policy.json";
  PolicyJournal journal(file, {}, {}, 100ms);
  record(journal, repairing_flash(5));
  {
    auto other = platform::lock_file(dir.path() / "policy.lock", 1s);
    ASSERT_TRUE(other.ok());
    auto refused = journal.add(repairing_flash(5));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::timed_out);
    EXPECT_TRUE(refused.error().message().starts_with("could not lock " + (dir.path() / "policy.lock").string() +
                                                      ": still locked after "))
        << refused.error().message();
    EXPECT_EQ(calls_saved(file), 1u);
  }
  record(journal, repairing_flash(5));
  EXPECT_EQ(calls_saved(file), 2u);
}

TEST(PolicyJournal, AnotherProcessesFileIsReadAtTheNextCall) {
  test::TempDir dir;
  fs::path file = dir.path() / "policy.json";
  PolicyJournal journal(file);
  record(journal, repairing_flash(5));

  // Another process saves a graph of its own, as a server of its own would.
  SavedPolicyGraph theirs;
  for (int i = 0; i < 4; ++i)
    theirs.apply(Observation{kFailed, kHealthy, "compile", true, 100}, bench_state_key(kFailed),
                 bench_state_key(kHealthy));
  ASSERT_TRUE(platform::write_file_atomically(file, theirs.text()).ok());
  record(journal, repairing_flash(5));
  Graph saved = read_policy_file(file).graph;
  ASSERT_EQ(saved.edges.size(), 2u);
  EXPECT_EQ(saved.edges[0].action, "compile");
  EXPECT_EQ(saved.edges[0].count, 4u);
  EXPECT_EQ(saved.edges[1].action, "flash");
  EXPECT_EQ(saved.edges[1].count, 1u) << "the call before their save is gone with our file";

  // `zav policy clear`: the graph starts again from the next call.
  fs::remove(file);
  record(journal, repairing_flash(5));
  EXPECT_EQ(repairs_seen(journal), 1u);
  EXPECT_EQ(calls_saved(file), 1u);
}

TEST(PolicyJournal, AnUnchangedFileIsNotReadAgain) {
  test::TempDir dir;
  fs::path file = dir.path() / "policy.json";
  PolicyJournal journal(file);
  record(journal, repairing_flash(5));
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

  record(journal, repairing_flash(5));
  EXPECT_EQ(repairs_seen(journal), 2u);
  EXPECT_EQ(calls_saved(file), 2u);
}

TEST(PolicyJournal, ADamagedFileIsKeptAsideAndReportedOnce) {
  test::TempDir dir;
  fs::path file = dir.path() / "policy.json";
  test::write_file(file, R"({"version":"1","nodes":{},"edges":[{"count":-1}]})");
  std::vector<std::string> notices;
  {
    PolicyJournal journal(file, [&](const std::string& line) { notices.push_back(line); });
    record(journal, failed_flash(5));
    record(journal, failed_flash(5));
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

TEST(PolicyJournal, EveryCallIsInTheFileWhenItReturns) {
  test::TempDir dir;
  fs::path file = dir.path() / "state" / "policy.json";
  PolicyJournal journal(file);
  for (uint64_t i = 1; i <= 50; ++i) {
    record(journal, failed_flash(1));
    ASSERT_EQ(calls_saved(file), i);
  }
  EXPECT_EQ(read_policy_file(file).graph.nodes.size(), 2u);
}

TEST(PolicyJournal, ManySessionsAtOnceLoseNothing) {
  test::TempDir dir;
  fs::path file = dir.path() / "policy.json";
  PolicyJournal journal(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        EXPECT_TRUE(journal.add(repairing_flash(2)).ok());
        (void)repairs_seen(journal);
      }
    });
  for (auto& t : threads) t.join();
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
    auto recorded = journal.add(call, true);
    ASSERT_TRUE(recorded.ok());
    const PolicyJournal::StateIds& ids = recorded->ids;
    test::policy_reference::save_batch(theirs, {call});
    ASSERT_EQ(test::read_file(ours), test::read_file(theirs));
    ASSERT_EQ(ids.from, bench_state_key(call.before));
    ASSERT_EQ(ids.to, bench_state_key(call.after));
    if (ids.from == ids.to) continue;
    auto hint = mcp::repair_hint(call.after, *recorded->plan, 0);
    auto want = mcp::repair_hint(call.after,
                            test::policy_reference::find_policy_path(read_policy_file(theirs).graph, ids.to), 0);
    ASSERT_EQ(hint, want);
    hints += hint.has_value();
  }
  EXPECT_GT(hints, 10u);
}

}  // namespace
}  // namespace zav::tools
