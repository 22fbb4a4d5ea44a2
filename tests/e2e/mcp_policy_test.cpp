// The bench policy through a real `zav mcp`: calls recorded in policy.json,
// the learned hint appended once a repair has been seen often enough, a graph
// cleared by `zav policy clear` gone at the server's next call (a large one
// too, with no save of the old graph coming after), two servers on one state
// folder losing no call, a server killed while it saves leaving a whole file,
// and a board's text that nests without end read at little cost.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/mcp_session.h"
#include "support/pty_pair.h"
#include "support/sanitized_build.h"
#include "support/zav_bench.h"
#include "tools/crash/crash_classify.h"
#include "tools/crash/crash_signature.h"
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

// `edges` transitions among boards of their own, none of them the bench's.
tools::Graph filler_graph(int edges) {
  tools::Graph g;
  for (int i = 0; i < edges; ++i) {
    tools::NodeDims from{"board-" + std::to_string(i), "crash:watchdog"};
    tools::NodeDims to{"board-" + std::to_string(i), "none"};
    g.nodes[tools::bench_state_key(from)] = tools::Node{from, tools::state_summary(from), 1};
    g.nodes[tools::bench_state_key(to)] = tools::Node{to, tools::state_summary(to), 1};
    g.edges.push_back(tools::Edge{tools::bench_state_key(from), "flash", tools::bench_state_key(to), 1, 1, 1000});
  }
  return g;
}

// A large graph that knows how to repair the crash, cleared between two calls:
// the call after the clear starts from nothing, carries no hint from before,
// and no save of the old graph follows it.
TEST_F(McpPolicy, AClearedLargeGraphStaysClearedAndGivesNoHint) {
  const std::string panic = crash_fixture("load_prohibited_null.log");
  const tools::NodeDims crashed{
      "none", std::string("crash:") + tools::classify_crash(tools::extract_crash_signature(panic)).crash_class};
  const tools::NodeDims healthy{"none", "none"};
  tools::Graph seeded = filler_graph(9999);
  seeded.nodes[tools::bench_state_key(crashed)] = tools::Node{crashed, tools::state_summary(crashed), 5};
  seeded.nodes[tools::bench_state_key(healthy)] = tools::Node{healthy, tools::state_summary(healthy), 5};
  seeded.edges.push_back(
      tools::Edge{tools::bench_state_key(crashed), "flash", tools::bench_state_key(healthy), 5, 5, 10000});
  ASSERT_EQ(seeded.edges.size(), 10000u);
  const std::string seeded_text = tools::serialize_policy_graph(seeded);
  const fs::path file = bench.state() / "policy.json";
  fs::create_directories(bench.state());

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    write_file(file, seeded_text);
    McpSession mcp;
    ASSERT_NO_FATAL_FAILURE(mcp.start(bench.env, bench.root(), std::chrono::minutes(2)));
    std::vector<std::string> first = mcp.call_texts("diagnose", {{"serial_output", panic}});
    ASSERT_EQ(first.size(), 2u) << "the seeded graph's hint";
    EXPECT_NE(first[1].find("1. flash"), std::string::npos) << first[1];
    mcp.call_texts("flash", {{"sketch", (bench.root() / "missing.ino").string()}});

    auto cleared = bench.run({"policy", "clear", "--yes"});
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    ASSERT_EQ(cleared.out, "OK: policy graph cleared\n");

    std::vector<std::string> after = mcp.call_texts("diagnose", {{"serial_output", panic}});
    EXPECT_EQ(after.size(), 1u) << "a hint from the cleared graph: " << after.back();
    // Saved before the answer: the file holds this call alone, now and later.
    for (int look = 0; look < 2; ++look) {
      tools::Graph graph = tools::read_policy_file(file).graph;
      ASSERT_EQ(graph.edges.size(), 1u) << "look " << look;
      EXPECT_EQ(graph.edges[0].action, "diagnose");
      EXPECT_EQ(graph.edges[0].to, tools::bench_state_key(crashed));
      EXPECT_EQ(graph.nodes.size(), 2u);
      std::this_thread::sleep_for(1500ms);
    }
  }
}

// Two servers recording into one state folder at once: every call of each is in the file.
TEST_F(McpPolicy, TwoServersOnOneStateFolderLoseNoCall) {
  const int calls = 150;
  McpSession a, b;
  fs::create_directories(bench.root() / "a");
  fs::create_directories(bench.root() / "b");
  ASSERT_NO_FATAL_FAILURE(a.start(bench.env, bench.root() / "a", std::chrono::minutes(2)));
  ASSERT_NO_FATAL_FAILURE(b.start(bench.env, bench.root() / "b", std::chrono::minutes(2)));
  auto run = [calls](McpSession& mcp) {
    int answered = 0;
    // Each failed diagnosis is stored as a call of its own.
    for (int i = 0; i < calls; ++i)
      answered += mcp.call_texts("diagnose", {{"serial_output", "boot"}}).front().starts_with("{");
    return answered;
  };
  auto from_a = std::async(std::launch::async, run, std::ref(a));
  auto from_b = std::async(std::launch::async, run, std::ref(b));
  ASSERT_EQ(from_a.get(), calls);
  ASSERT_EQ(from_b.get(), calls);
  EXPECT_EQ(diagnoses_saved(bench.state() / "policy.json"), 2u * calls);
  EXPECT_EQ(a.server().stderr_text().find("not recorded"), std::string::npos) << a.server().stderr_text();
  EXPECT_EQ(b.server().stderr_text().find("not recorded"), std::string::npos) << b.server().stderr_text();
}

// A board whose output is, or begins like, JSON of a costly shape: the
// recorder reads it for what it needs, and the server peaks no higher with
// the recorder than without it. Each server runs under a memory limit, so
// that a recorder that builds what it reads fails at once, not after taking
// gigabytes.
TEST_F(McpPolicy, ABoardsCostlyJsonCostsTheRecorderLittle) {
  struct Case {
    const char* name;
    std::string printed;
  };
  std::string objects = R"({"a":[)";
  while (objects.size() < (size_t{8} << 20)) objects += "{},";
  objects += "{}]}";
  const std::vector<Case> cases = {
      {"two million arrays deep", R"({"a":)" + std::string(2'000'000, '[')},
      {"eight MiB of empty objects", objects},
  };
  // What `prlimit --data` counts includes the threads' stacks: an idle server
  // has about 130 MiB of it. The sanitizers' reserve alone is past any such
  // bound: their build runs without it.
  const std::vector<std::string> limited =
      kSanitizedBuild ? std::vector<std::string>{}
                      : std::vector<std::string>{"/usr/bin/prlimit", "--data=" + std::to_string(512 << 20), "--"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, long> peak_kib;
    for (const char* policy : {"off", "on"}) {
      SCOPED_TRACE(policy);
      bench.env["ZAV_POLICY"] = policy;  // "on" leaves the configuration's default: recording on
      McpSession mcp;
      ASSERT_NO_FATAL_FAILURE(mcp.start(bench.env, bench.root(), std::chrono::minutes(1), limited));
      PtyPair board;
      std::atomic<bool> stop{false};
      size_t sent = 0;
      std::thread sender([&] { sent = board.send_until(c.printed, stop); });
      std::vector<std::string> texts = mcp.call_texts("serial_read", {{"duration_ms", 5000}, {"port", board.port()}});
      stop = true;
      sender.join();
      ASSERT_EQ(sent, c.printed.size());
      ASSERT_EQ(texts.size(), 1u) << texts.front().substr(0, 200);
      EXPECT_TRUE(texts.front() == c.printed) << "the capture came back cut or changed";
      peak_kib[policy] = status_kib(mcp.server().pid(), "VmHWM");
      ASSERT_GT(peak_kib[policy], 0);
    }
    if (!kSanitizedBuild) EXPECT_LT(peak_kib["on"] - peak_kib["off"], 64 * 1024);
    std::cout << "[ info ] " << c.name << ": peak RSS " << peak_kib["off"] << " KiB without the recorder, "
              << peak_kib["on"] << " KiB with it\n";
  }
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
