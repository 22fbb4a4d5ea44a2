// The bench policy through a real `zav mcp`: calls recorded in policy.json,
// the learned hint appended once a repair has been seen often enough, a graph
// cleared by `zav policy clear` gone at the server's next call, and a server
// killed while it saves leaving a whole file.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/mcp_session.h"
#include "support/pty_pair.h"
#include "support/zav_bench.h"
#include "tools/policy/policy_file.h"
#include "tools/policy/policy_graph.h"

namespace zav::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string crash_fixture(const std::string& name) { return read_file(fixtures_dir() / "esp32_crashes" / name); }

// The graph in the file once it holds at least `edges_count` calls, or what it held last.
tools::Graph wait_for_calls(const fs::path& file, uint64_t calls) {
  tools::Graph graph;
  for (int i = 0; i < 400; ++i) {
    graph = tools::read_policy_file(file).graph;
    uint64_t seen = 0;
    for (const auto& e : graph.edges) seen += e.count;
    if (seen >= calls) break;
    std::this_thread::sleep_for(50ms);
  }
  return graph;
}

// The calls of `diagnose` in the file so far.
uint64_t diagnoses_saved(const fs::path& file) {
  uint64_t n = 0;
  for (const auto& e : tools::read_policy_file(file).graph.edges)
    if (e.action == "diagnose") n += e.count;
  return n;
}

class McpPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    bench.env["ZAV_NO_NUDGE"] = "1";
  }
  ZavBench bench;
};

TEST_F(McpPolicy, ARepairSeenThreeTimesComesBackAsAHint) {
  McpSession mcp;
  ASSERT_NO_FATAL_FAILURE(mcp.start(bench.env, bench.root(), std::chrono::minutes(2)));
  PtyPair board;
  auto read_board = [&](const std::string& sent) {
    board.send(sent);
    return mcp.call_texts("serial_read", {{"duration_ms", 600}, {"port", board.port()}});
  };
  const std::string crash = crash_fixture("brownout.log");
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(read_board(crash).size(), 1u) << "not yet learned";
    EXPECT_EQ(read_board("boot ok\nloop 1\n").size(), 1u);
  }
  std::vector<std::string> texts = read_board(crash);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("Brownout detector was triggered"), std::string::npos) << "the tool's own text first";
  const std::string& hint = texts[1];
  EXPECT_TRUE(hint.starts_with("[zav policy] Learned repair procedure for this bench state (device=none "
                               "fault=crash:brownout), observed to fix it in 3 prior run(s) (~"))
      << hint;
  EXPECT_NE(hint.find("expected):\n  1. serial_read — capture serial output to check the device behavior\nFollow "
                      "it as your plan;"),
            std::string::npos)
      << hint;
  EXPECT_TRUE(hint.ends_with("a step is wrong.")) << hint;

  // The file holds the eight reads: none -> crash four times, crash -> none three.
  tools::Graph graph = wait_for_calls(bench.state() / "policy.json", 7);
  const std::string crashed = tools::bench_state_key({"none", "crash:brownout"});
  const std::string healthy = tools::bench_state_key({"none", "none"});
  ASSERT_EQ(graph.edges.size(), 2u);
  EXPECT_EQ(graph.edges[0].from, healthy);
  EXPECT_EQ(graph.edges[0].to, crashed);
  EXPECT_EQ(graph.edges[0].count, 4u);
  EXPECT_EQ(graph.edges[1].from, crashed);
  EXPECT_EQ(graph.edges[1].to, healthy);
  EXPECT_EQ(graph.edges[1].count, 3u);
  EXPECT_EQ(graph.edges[1].success_count, 3u);
  EXPECT_EQ(graph.nodes.at(healthy).visits, 7u);
}

TEST_F(McpPolicy, AGraphClearedWhileTheServerRunsIsGoneAtItsNextCall) {
  McpSession mcp;
  ASSERT_NO_FATAL_FAILURE(mcp.start(bench.env, bench.root(), std::chrono::minutes(1)));
  const fs::path file = bench.state() / "policy.json";
  // Each failed diagnosis is stored as a call of its own.
  for (int i = 0; i < 3; ++i) mcp.call_texts("diagnose", {{"serial_output", "boot"}});
  wait_for_calls(file, 3);
  ASSERT_EQ(diagnoses_saved(file), 3u);

  auto cleared = bench.run({"policy", "clear", "--yes"});
  ASSERT_EQ(cleared.status, 0) << cleared.err;
  ASSERT_FALSE(fs::exists(file));
  mcp.call_texts("diagnose", {{"serial_output", "boot"}});
  tools::Graph graph = wait_for_calls(file, 1);
  ASSERT_EQ(graph.edges.size(), 1u);
  EXPECT_EQ(graph.edges[0].count, 1u) << "the server wrote back what was cleared";
  EXPECT_EQ(graph.nodes.size(), 1u);
}

TEST_F(McpPolicy, SwitchedOffRecordsNothing) {
  bench.env["ZAV_POLICY"] = " Off ";
  McpSession mcp;
  ASSERT_NO_FATAL_FAILURE(mcp.start(bench.env, bench.root(), std::chrono::minutes(1)));
  std::string text = mcp.call_text("diagnose", {{"serial_output", "no crash here"}});
  EXPECT_NE(text.find("\"ok\":false"), std::string::npos) << text;
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(bench.state() / "policy.json"));
}

TEST_F(McpPolicy, AServerKilledWhileSavingLeavesTheFileWhole) {
  // A large graph makes every save long enough to be caught in the middle.
  tools::Graph seeded;
  for (int i = 0; i < 3000; ++i) {
    tools::NodeDims from{"board-" + std::to_string(i), "crash:watchdog"};
    tools::NodeDims to{"board-" + std::to_string(i), "none"};
    seeded.nodes[tools::bench_state_key(from)] = tools::Node{from, tools::state_summary(from), 1};
    seeded.nodes[tools::bench_state_key(to)] = tools::Node{to, tools::state_summary(to), 1};
    seeded.edges.push_back(
        tools::Edge{tools::bench_state_key(from), "flash", tools::bench_state_key(to), 1, 1, 1000});
  }
  fs::create_directories(bench.state());
  const fs::path file = bench.state() / "policy.json";
  write_file(file, tools::serialize_policy_graph(seeded));

  int interrupted = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    McpSession mcp;
    ASSERT_NO_FATAL_FAILURE(mcp.start(bench.env, bench.root(), std::chrono::seconds(30)));
    std::atomic<bool> stop{false};
    std::thread caller([&] {
      // Each failed diagnosis is stored as a call of its own.
      while (!stop && mcp.call_texts("diagnose", {{"serial_output", "boot"}}).front() != "<no answer>") {
      }
    });
    // Kill only once this server has saved, so that it is busy saving the
    // calls that keep coming; the moment within a save varies by round.
    uint64_t saved_before = diagnoses_saved(file);
    for (int i = 0; i < 1200 && diagnoses_saved(file) <= saved_before; ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * round));
    ASSERT_EQ(::kill(mcp.server().pid(), SIGKILL), 0);
    ASSERT_TRUE(mcp.server().wait_for_exit(10s).has_value());
    stop = true;
    caller.join();

    for (const auto& entry : fs::directory_iterator(bench.state()))
      if (entry.path().filename().string().starts_with("policy.json.tmp")) ++interrupted;
    auto graph = tools::parse_policy_graph(read_file(file));
    ASSERT_TRUE(graph.has_value()) << "policy.json was left damaged";
    EXPECT_GE(graph->edges.size(), seeded.edges.size());
  }
  // The rounds did save: the failed diagnoses are in the file beside the seeded graph.
  auto graph = tools::parse_policy_graph(read_file(file));
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(graph->edges.size(), seeded.edges.size() + 1);
  EXPECT_GT(graph->edges.back().count, 0u);
  EXPECT_EQ(graph->edges.back().action, "diagnose");
  std::cout << "[ info ] saves cut short by the kill: " << interrupted << " of 6 rounds, "
            << graph->edges.back().count << " calls saved\n";
}

}  // namespace
}  // namespace zav::test
