// `zav policy`: the learned graph shown, printed as JSON and cleared, through
// the real binary in a sandbox.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/exclusive_file.h"
#include "support/zav_bench.h"
#include "tools/policy/policy_file.h"
#include "tools/policy/policy_graph.h"

namespace zav::test {
namespace {

namespace fs = std::filesystem;
using tools::bench_state_key;

const tools::NodeDims kCrashed{"esp32dev", "crash:watchdog"};
const tools::NodeDims kHealthy{"esp32dev", "none"};
const std::string kCrashedId = bench_state_key(kCrashed);
const std::string kHealthyId = bench_state_key(kHealthy);

class PolicyCommand : public ::testing::Test {
 protected:
  void SetUp() override { bench.env["ZAV_NO_AUTO_UPDATE"] = "1"; }

  fs::path file() const { return bench.state() / "policy.json"; }

  // A crashed state repaired by `flash`, seen `times` times in 6000 ms all told.
  void write_graph(uint64_t times) {
    tools::Graph g;
    g.nodes[kCrashedId] = tools::Node{kCrashed, "device=esp32dev fault=crash:watchdog", 3};
    g.nodes[kHealthyId] = tools::Node{kHealthy, "device=esp32dev fault=none", 5};
    g.edges.push_back(tools::Edge{kCrashedId, "flash", kHealthyId, times, times, 6000});
    fs::create_directories(bench.state());
    write_file(file(), tools::serialize_policy_graph(g));
  }

  std::string expected_show(const std::string& transition, const std::string& procedure) const {
    return "policy graph: 2 state(s), 1 edge(s) (" + file().string() + ")\n\nstates:\n  [" + kHealthyId +
           "] device=esp32dev fault=none — 5 visit(s)\n  [" + kCrashedId +
           "] device=esp32dev fault=crash:watchdog — 3 visit(s)\n\ntransitions:\n  " + kCrashedId + " --[flash]--> " +
           kHealthyId + "  " + transition + "\n\nlearned procedures:\n  device=esp32dev fault=crash:watchdog: " +
           procedure + "\n";
  }

  ZavBench bench;
};

TEST_F(PolicyCommand, ShowsStatesTransitionsAndProcedures) {
  write_graph(3);
  auto shown = bench.run({"policy"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, expected_show("ok 3/3, ~2000ms", "flash  ~2s, support 3"));

  write_graph(2);
  shown = bench.run({"policy"});
  EXPECT_EQ(shown.out, expected_show("ok 2/2, ~3000ms", "flash  ~3s, support 2  (below min_support=3; not advised yet)"));
}

TEST_F(PolicyCommand, NothingLearnedYet) {
  const std::string nothing = "No policy learned yet — run tools through `zav mcp` to start recording.\n";
  const std::string empty_json = "{\n  \"version\": \"1\",\n  \"nodes\": {},\n  \"edges\": []\n}\n";
  EXPECT_EQ(bench.run({"policy"}).out, nothing);
  EXPECT_EQ(bench.run({"policy", "--json"}).out, empty_json);
  EXPECT_FALSE(fs::exists(file())) << "showing writes nothing";

  fs::create_directories(bench.state());
  write_file(file(), R"({"version":"1","nodes":{}})");  // damaged: no edges
  auto shown = bench.run({"policy"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, nothing);
  EXPECT_EQ(bench.run({"policy", "--json"}).out, empty_json);
  EXPECT_EQ(read_file(file()), R"({"version":"1","nodes":{}})") << "showing leaves a damaged file alone";
}

TEST_F(PolicyCommand, JsonIsTheDocumentAndALineBreak) {
  write_graph(3);
  auto shown = bench.run({"policy", "--json"});
  EXPECT_EQ(shown.status, 0);
  // The order of the states is the map's own; the document is the same.
  ASSERT_TRUE(shown.out.ends_with("}\n")) << shown.out;
  auto printed = tools::parse_policy_graph(shown.out.substr(0, shown.out.size() - 1));
  ASSERT_TRUE(printed.has_value()) << shown.out;
  EXPECT_EQ(printed, tools::parse_policy_graph(read_file(file())));
  EXPECT_EQ(tools::serialize_policy_graph(*printed).size() + 1, shown.out.size());
}

TEST_F(PolicyCommand, ClearAsksFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    bool cleared;
  } cases[] = {
      {{"policy", "clear"}, "YES\n", true},       {{"policy", "clear"}, " y \n", true},
      {{"policy", "clear"}, "no\n", false},       {{"policy", "clear"}, "\n", false},
      {{"policy", "clear"}, "", false},           {{"policy", "--json", "clear"}, "y\n", true},
      {{"policy", "clear", "--yes"}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " answered " + c.answer);
    write_graph(3);
    auto result = bench.run(c.args, c.answer);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.cleared ? "OK: policy graph cleared\n" : "Aborted.\n");
    bool asked = c.args.back() != "--yes";
    EXPECT_EQ(result.err.starts_with("Erase the learned policy graph? [y/N]: "), asked) << result.err;
    EXPECT_EQ(fs::exists(file()), !c.cleared);
  }
}

TEST_F(PolicyCommand, ClearWithNothingToClearSucceeds) {
  auto result = bench.run({"policy", "clear", "--yes"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "OK: policy graph cleared\n");
}

TEST_F(PolicyCommand, ClearSaysSoWhenTheFileStays) {
  // A folder in the file's place cannot be removed as a file; neither can it be
  // passed off as cleared.
  fs::create_directories(file() / "inside");
  auto result = bench.run({"policy", "clear", "--yes"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.find("error: could not remove " + file().string() + ": ") != std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(file()));
}

// Standard input that cannot be read (here a folder) is no answer: the command
// fails with the system's error and leaves the graph.
TEST_F(PolicyCommand, ClearFailsWhenTheAnswerCannotBeRead) {
  write_graph(3);
  ProcessOptions options;
  options.env = bench.env;
  options.cwd = bench.root();
  ProcessResult r = run_process(
      {"/bin/sh", "-c", "exec \"$0\" policy clear < \"$1\"", zav_binary().string(), bench.root().string()}, options);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Erase the learned policy graph? [y/N]: error: Is a directory (os error 21)\n"))
      << r.err;
  EXPECT_TRUE(fs::exists(file()));
}

// A recording under way in a server holds the lock beside the file; one that
// never lets go makes the clear fail with the lock's name, the file kept.
TEST_F(PolicyCommand, ClearFailsWhenTheGraphStaysLocked) {
  write_graph(3);
  auto held = platform::lock_file(bench.state() / "policy.lock", std::chrono::seconds(1));
  ASSERT_TRUE(held.ok());
  auto result = bench.run({"policy", "clear", "--yes"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("error: could not lock " + (bench.state() / "policy.lock").string() +
                                     ": still locked after 10 s\n"))
      << result.err;
  EXPECT_TRUE(fs::exists(file()));
}

}  // namespace
}  // namespace zav::test
