// policy.json: its text, its strict reading, and the load and save in the state folder.
#include "tools/policy/policy_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/exclusive_file.h"
#include "support/policy_reference.h"
#include "support/policy_shapes.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"
#include "tools/policy/policy_saved_graph.h"

namespace zav::tools {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The fixture points ZAV_CONFIG_DIR at a state folder two levels below a fresh temp dir that does
// not exist yet. This lets the tests check that loading leaves no folder behind and that the first
// save creates the whole path.
class PolicyFile : public ::testing::Test {
 protected:
  // load_policy_graph and save_policy_graph take no path, so this variable is the only way to
  // steer them. file() is where they are expected to read and write.
  void SetUp() override { env.set("ZAV_CONFIG_DIR", state().string()); }
  fs::path state() const { return dir.path() / "state" / "nested"; }
  fs::path file() const { return state() / "policy.json"; }
  test::TempDir dir;
  test::ScopedEnv env;
};

// kOneEdge serves both as parser input and as the exact expected serializer output. It must keep
// the serializer's layout byte for byte: two-space indent, keys in this order and no final line
// break. The edge's from and to name the node key "aaaa".
const char* kOneEdge = R"({
  "version": "1",
  "nodes": {
    "aaaa": {
      "dims": {
        "device": "esp32dev",
        "fault": "crash:watchdog"
      },
      "summary": "device=esp32dev fault=crash:watchdog",
      "visits": 3
    }
  },
  "edges": [
    {
      "from": "aaaa",
      "action": "flash",
      "to": "aaaa",
      "count": 3,
      "success_count": 2,
      "sum_wall_ms": 6000
    }
  ]
})";

TEST(BenchStateKey, SixteenHexDigitsThatNameTheState) {
  std::string healthy = bench_state_key({"esp32dev", "none"});
  std::string failed = bench_state_key({"esp32dev", "flash:fail"});
  EXPECT_NE(healthy, failed);
  EXPECT_NE(bench_state_key({"", "none"}), bench_state_key({"none", "none"}));
  for (const auto& id : {healthy, failed}) {
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_EQ(healthy, bench_state_key({"esp32dev", "none"}));
}

// An empty Graph serializes with version "1", so a default Graph carries that version. kOneEdge
// must survive a parse and serialize round trip unchanged.
TEST(SerializePolicyGraph, TheDocumentKeysInOrderWithoutFinalLineBreak) {
  EXPECT_EQ(serialize_policy_graph(Graph{}), "{\n  \"version\": \"1\",\n  \"nodes\": {},\n  \"edges\": []\n}");
  auto graph = parse_policy_graph(kOneEdge);
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(serialize_policy_graph(*graph), kOneEdge);
}

TEST(SerializePolicyGraph, EscapesControlsAndKeepsOtherCharacters) {
  Graph g;
  // The quote and newline in the device must come out escaped. The ü must stay as its raw bytes
  // rather than an escape, and parsing the text must give back an equal graph.
  g.nodes["k"] = Node{{"carte \"ü\"\n", "none"}, "s\\", 1};
  std::string text = serialize_policy_graph(g);
  EXPECT_NE(text.find(R"("device": "carte \"ü\"\n")"), std::string::npos) << text;
  EXPECT_EQ(parse_policy_graph(text), g);
}

// The serializer must match the reference one byte for byte on every shape. It must also match on
// text the parser would refuse: control bytes, byte sequences that are not valid UTF-8, and the
// largest uint64 counts.
TEST(SerializePolicyGraph, TheSameBytesAsBeforeForEveryShapeAndOddText) {
  std::vector<test::PolicyShape> shapes = test::policy_graph_shapes();
  Graph odd;
  odd.version = "v\u00e9\t\x01";
  odd.nodes["\x7f\"k\\"] = Node{{"carte \"\xc3\xbc\"\n\r\b\f\x1f", "crash:\xe2\x80\x94"}, "s\\/", 0};
  odd.nodes["not UTF-8 \xff\xc3"] = Node{{"\xed\xa0\x80", "\xf0\x9f\x98\x80 none"}, "", UINT64_MAX};
  odd.edges.push_back(Edge{"\xc0\xaf", "fl\xe9sh", "", 0, UINT64_MAX, 18446744073709551615u});
  shapes.push_back({"odd text", odd});
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    EXPECT_EQ(serialize_policy_graph(shape.graph), test::policy_reference::serialize_policy_graph(shape.graph));
  }
}

// The saver keeps the graph between saves; the file must come out as when
// every save read the file back, applied its calls and wrote it whole.
TEST(SavedPolicyGraph, TheSameFileBytesAsReadingTheFileBackAtEverySave) {
  test::TempDir dir;
  // std::nullopt stands for a run that starts with no file at all. Of the shapes, only those with
  // up to 100 edges are kept, plus the one 1000-edge shape.
  std::vector<std::optional<Graph>> starts{std::nullopt};
  for (auto& shape : test::policy_graph_shapes())
    if (shape.graph.edges.size() <= 100 || shape.name == "random, 1000 edges") starts.push_back(std::move(shape.graph));
  unsigned seed = 0;
  for (const auto& start : starts) {
    // The saver's text is written after each batch, so its kept graph must match whether it saves
    // after every call or after several.
    for (size_t batch : {1u, 3u, 16u}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", batches of " << batch);
      fs::path ours = dir.path() / "ours.json", theirs = dir.path() / "theirs.json";
      fs::remove(ours);
      fs::remove(theirs);
      if (start) {
        write_file(ours, test::policy_reference::serialize_policy_graph(*start));
        write_file(theirs, test::policy_reference::serialize_policy_graph(*start));
      }
      // With no file, read_policy_file gives an empty graph, the same start the reference sees
      // when its file is missing.
      SavedPolicyGraph saved(read_policy_file(ours).graph);
      // Fewer calls onto the large graphs: the old way reads each back whole.
      std::vector<Observation> calls = test::policy_call_run(++seed, start && start->edges.size() > 200 ? 24 : 120);
      for (size_t at = 0; at < calls.size(); at += batch) {
        // Each batch is the slice [at, min(at + batch, size)), so the last one may be shorter. For
        // example, 120 calls in batches of 16 give seven of 16 and one of 8.
        std::vector<Observation> part(calls.begin() + static_cast<long>(at),
                                      calls.begin() + static_cast<long>(std::min(at + batch, calls.size())));
        test::policy_reference::save_batch(theirs, part);
        for (const auto& call : part) saved.apply(call, bench_state_key(call.before), bench_state_key(call.after));
        write_file(ours, saved.text());
        // ASSERT stops the whole test at the first batch whose bytes differ, since later batches
        // would only repeat the difference.
        ASSERT_EQ(read_file(ours), read_file(theirs)) << "after call " << at;
      }
    }
  }
}

TEST(ParsePolicyGraph, DocumentsThatBreakTheRules) {
  std::string edge = R"({"from":"a","action":"f","to":"a","count":1,"success_count":1,"sum_wall_ms":1})";
  auto with_edge = [&](const std::string& e) { return R"({"version":"1","nodes":{},"edges":[)" + e + "]}"; };
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"empty object", "{}"},
      {"no edges", R"({"version":"1","nodes":{}})"},
      {"text after the document", R"({"version":"1","nodes":{},"edges":[]}x)"},
      {"negative count", with_edge(R"({"from":"a","action":"f","to":"a","count":-1,"success_count":1,"sum_wall_ms":1})")},
      {"fractional count", with_edge(R"({"from":"a","action":"f","to":"a","count":1.5,"success_count":1,"sum_wall_ms":1})")},
      {"null text", with_edge(R"({"from":null,"action":"f","to":"a","count":1,"success_count":1,"sum_wall_ms":1})")},
      {"number for text", R"({"version":1,"nodes":{},"edges":[]})"},
      {"key given twice", R"({"version":"1","version":"1","nodes":{},"edges":[]})"},
      {"edge key missing", with_edge(R"({"from":"a","action":"f","to":"a","count":1,"success_count":1})")},
      {"node without visits", R"({"version":"1","nodes":{"a":{"dims":{"device":"d","fault":"none"},"summary":"s"}},"edges":[]})"},
      {"array for the document", R"(["1",{},[]])"},
      {"not UTF-8", "{\"version\":\"\xff\",\"nodes\":{},\"edges\":[]}"},
  };
  // A rule break must reject the whole document with nullopt, never give a partial graph.
  for (const auto& c : cases) EXPECT_FALSE(parse_policy_graph(c.text).has_value()) << c.name;
  EXPECT_TRUE(parse_policy_graph(with_edge(edge)).has_value());
}

// Unknown keys are skipped at any depth, even holding arrays and objects, and are not written
// back. A repeated node key keeps the later node (visits 9), while a repeated top-level version is
// refused above. Whitespace around the document is allowed.
TEST(ParsePolicyGraph, UnknownKeysAreSkippedAndTheLaterNodeWins) {
  auto g = parse_policy_graph(
      R"( {"note":[1,{"x":null}],"version":"7","nodes":{"a":{"dims":{"device":"d","fault":"none"},"summary":"s","visits":1},)"
      R"("a":{"dims":{"device":"d","fault":"none"},"summary":"s","visits":9,"extra":true}},"edges":[]} )");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->version, "7");
  EXPECT_EQ(g->nodes.at("a").visits, 9u);
  EXPECT_EQ(serialize_policy_graph(*g).find("note"), std::string::npos);
}

// A missing file loads the default graph and creates nothing, not even the state folder.
TEST_F(PolicyFile, NoFileLoadsAnEmptyGraphAndWritesNothing) {
  Graph g = load_policy_graph();
  EXPECT_EQ(g, Graph{});
  EXPECT_EQ(g.version, "1");
  EXPECT_FALSE(fs::exists(state()));
}

// The first save must create both missing folder levels. The unknown "note" key is dropped, but a
// version other than "1" is kept through save and load.
TEST_F(PolicyFile, TheFirstSaveCreatesTheStateFolderAndTheVersionComesBack) {
  auto g = parse_policy_graph(R"({"version":"7","note":"x","nodes":{},"edges":[]})");
  ASSERT_TRUE(g.has_value());
  save_policy_graph(*g);
  EXPECT_EQ(read_file(file()), "{\n  \"version\": \"7\",\n  \"nodes\": {},\n  \"edges\": []\n}");
  EXPECT_EQ(load_policy_graph().version, "7");
}

// "{}" lacks the required keys, so loading falls back to an empty graph. read_policy_file marks it
// damaged, while a missing file is not damaged, which lets callers tell "nothing saved yet" from
// "unreadable".
TEST_F(PolicyFile, ADamagedFileLoadsEmptyAndIsToldApart) {
  fs::create_directories(state());
  write_file(file(), "{}");
  EXPECT_EQ(load_policy_graph(), Graph{});
  EXPECT_TRUE(read_policy_file(file()).damaged);
  EXPECT_FALSE(read_policy_file(state() / "missing.json").damaged);

  // Setting aside moves the file: the original name is gone and the bytes live on under a name
  // starting with policy.json.damaged-.
  auto aside = set_damaged_policy_aside(file());
  ASSERT_TRUE(aside.ok());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(read_file(*aside), "{}");
  EXPECT_TRUE(aside->filename().string().starts_with("policy.json.damaged-")) << *aside;
}

// Erasing waits for a change under way in another process and refuses to go
// past a lock held too long; a missing file is nothing to erase.
TEST_F(PolicyFile, EraseTakesTheLockBesideTheFile) {
  using namespace std::chrono_literals;
  // With neither file nor folder there is nothing to erase, and that counts as success.
  EXPECT_TRUE(erase_policy_file(file(), 100ms).ok()) << "no file, no state folder yet";
  write_file(file(), kOneEdge);
  {
    // The lock is policy.lock beside policy.json. Holding it here makes erase's 100 ms wait run
    // out, so the file must survive.
    auto other = platform::lock_file(state() / "policy.lock", 1s);
    ASSERT_TRUE(other.ok());
    Status refused = erase_policy_file(file(), 100ms);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::timed_out);
    EXPECT_EQ(refused.error().message(), "could not lock " + (state() / "policy.lock").string() + ": still locked after 1 s");
    EXPECT_TRUE(fs::exists(file()));
  }
  // Leaving the block releases the other lock, so the same erase now goes through.
  EXPECT_TRUE(erase_policy_file(file(), 100ms).ok());
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace zav::tools
