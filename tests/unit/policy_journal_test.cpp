// The queue between recorded calls and policy.json: callers never wait for
// the file, every observation lands exactly once, a damaged file is kept.
#include "tools/policy_journal.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/files.h"
#include "tools/policy_file.h"
#include "support/zav_bench.h"

namespace zav::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const NodeDims kHealthy{"esp32dev", "none"};
const NodeDims kFailed{"esp32dev", "flash:fail"};

Observation failed_flash(uint64_t ms) { return Observation{kHealthy, kFailed, "flash", false, ms}; }

uint64_t flash_count(const Graph& g) {
  uint64_t n = 0;
  for (const auto& e : g.edges) n += e.count;
  return n;
}

// A save that the test holds back: it can write the file first, then wait.
struct HeldSave {
  bool write_first = false;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int calls = 0;

  PolicyJournal::SaveFn fn() {
    return [this](const fs::path& path, const std::string& text) -> Status {
      if (++calls > 1) return platform::write_file_atomically(path, text);
      if (write_first) (void)platform::write_file_atomically(path, text);
      entered.set_value();
      released.wait();
      return write_first ? Status::success() : platform::write_file_atomically(path, text);
    };
  }
};

TEST(PolicyJournal, CallersNeitherWaitForTheFileNorForEachOther) {
  test::TempDir dir;
  HeldSave held;
  PolicyJournal journal(dir.path() / "policy.json", {}, held.fn());
  journal.add(failed_flash(10));
  held.entered.get_future().wait();  // the writer is now stuck inside a save

  // Two sessions record and read the graph while the save hangs.
  auto session = [&](uint64_t ms) {
    return std::async(std::launch::async, [&journal, ms] {
      journal.add(failed_flash(ms));
      return flash_count(journal.current());
    });
  };
  auto a = session(20);
  auto b = session(30);
  ASSERT_EQ(a.wait_for(60s), std::future_status::ready) << "a session waited for the held save";
  ASSERT_EQ(b.wait_for(60s), std::future_status::ready) << "a session waited for the held save";
  EXPECT_GE(a.get(), 2u);
  EXPECT_GE(b.get(), 2u);
  EXPECT_EQ(flash_count(journal.current()), 3u);

  held.release.set_value();
  journal.flush();
  Graph saved = read_policy_file(journal.path()).graph;
  ASSERT_EQ(saved.edges.size(), 1u);
  EXPECT_EQ(saved.edges[0].count, 3u);
  EXPECT_EQ(saved.edges[0].sum_wall_ms, 60u);
  EXPECT_EQ(saved.edges[0].success_count, 0u);
}

TEST(PolicyJournal, ABatchAlreadyRenamedIntoPlaceIsNotCountedTwice) {
  test::TempDir dir;
  HeldSave held;
  held.write_first = true;  // the new file is in place, the writer not yet done
  PolicyJournal journal(dir.path() / "policy.json", {}, held.fn());
  journal.add(failed_flash(10));
  held.entered.get_future().wait();
  EXPECT_EQ(flash_count(read_policy_file(journal.path()).graph), 1u);
  EXPECT_EQ(flash_count(journal.current()), 1u);
  journal.add(failed_flash(10));
  EXPECT_EQ(flash_count(journal.current()), 2u);
  held.release.set_value();
  journal.flush();
  EXPECT_EQ(flash_count(read_policy_file(journal.path()).graph), 2u);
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
  EXPECT_EQ(flash_count(read_policy_file(file).graph), 2u);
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
  EXPECT_EQ(flash_count(saved), 50u);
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
        journal.add(failed_flash(2));
        (void)journal.current();
      }
    });
  for (auto& t : threads) t.join();
  journal.flush();
  EXPECT_EQ(flash_count(read_policy_file(file).graph), 100u);
  EXPECT_EQ(flash_count(journal.current()), 100u);
}

}  // namespace
}  // namespace zav::tools
