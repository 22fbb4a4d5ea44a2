// The repair procedure search on small graphs whose best procedure is known by
// hand, and on graphs of many shapes beside the search as it was before the
// graph was numbered.
#include "tools/policy/policy_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "support/policy_reference.h"
#include "support/policy_shapes.h"

namespace zav::tools {
namespace {

// States named by letter; a capital "H" prefix marks a healthy one.
struct Arc {
  // Mirrors Edge's fields in the same order, so graph_of can copy each one straight across.
  std::string from, action, to;
  uint64_t count, success, wall_ms;
};

bool is_healthy_name(const std::string& name) { return name.starts_with("H"); }

// Each state becomes a node on esp32dev, healthy (fault "none") for H names and "crash:<name>"
// otherwise, with the name as summary and one visit. Edges keep the listed order, which the
// tie-breaking cases rely on.
Graph graph_of(const std::vector<std::string>& states, const std::vector<Arc>& arcs) {
  Graph g;
  for (const auto& s : states) g.nodes[s] = Node{{"esp32dev", is_healthy_name(s) ? "none" : "crash:" + s}, s, 1};
  for (const auto& a : arcs) g.edges.push_back(Edge{a.from, a.action, a.to, a.count, a.success, a.wall_ms});
  return g;
}

// The expected cost of every failed search.
constexpr double kInf = std::numeric_limits<double>::infinity();

struct SearchCase {
  const char* name;
  std::vector<std::string> states;
  std::vector<Arc> arcs;
  std::string start;
  PlanOutcome outcome;
  std::string reason;
  std::vector<std::string> actions;  // the steps' tools
  std::vector<std::string> nexts;    // the steps' expected states
  double cost;
  uint64_t support;
};

// Costs as traced: an action's mean time is total wall over total count, divided by the share of
// counted calls that succeeded into other states. For the retry case that is 3000/2=1500, over
// 0.5, giving 3000. In the walk case, V_A=10+0.6·V_B and V_B=10+V_A, so V_A=40. The walk then
// follows the likelier B, goes back to A and stops there.
std::vector<SearchCase> search_cases() {
  return {
      {"one repairing edge", {"A", "H"}, {{"A", "flash", "H", 1, 1, 2000}}, "A", PlanOutcome::Found, "",
       {"flash"}, {"H"}, 2000, 1},
      {"a failed retry doubles the cost and counts as support",
       {"A", "H"},
       {{"A", "flash", "H", 1, 1, 2000}, {"A", "flash", "A", 1, 0, 1000}},
       "A", PlanOutcome::Found, "", {"flash"}, {"H"}, 3000, 2},
      {"equal costs: the name that sorts first",
       {"A", "H"},
       {{"A", "flash", "H", 1, 1, 500}, {"A", "compile", "H", 1, 1, 500}},
       "A", PlanOutcome::Found, "", {"compile"}, {"H"}, 500, 1},
      {"equally likely destinations: the edge listed first",
       {"A", "H1", "H2"},
       {{"A", "flash", "H2", 2, 1, 100}, {"A", "flash", "H1", 2, 1, 100}},
       "A", PlanOutcome::Found, "", {"flash"}, {"H2"}, 100, 4},
      {"no wall time still costs a millisecond", {"A", "H"}, {{"A", "reset_device", "H", 3, 3, 0}}, "A",
       PlanOutcome::Found, "", {"reset_device"}, {"H"}, 1, 3},
      {"start not in the graph", {"A", "H"}, {{"A", "flash", "H", 1, 1, 10}}, "Z", PlanOutcome::Failed,
       "unknown-start", {}, {}, kInf, 0},
      {"empty graph", {}, {}, "A", PlanOutcome::Failed, "unknown-start", {}, {}, kInf, 0},
      {"healthy start", {"H", "A"}, {{"A", "flash", "H", 1, 1, 10}}, "H", PlanOutcome::AtGoal, "", {}, {}, 0, 0},
      {"a node without outgoing edges", {"A", "B", "H"}, {{"A", "flash", "H", 1, 1, 10}}, "B",
       PlanOutcome::Failed, "no-outgoing-edges", {}, {}, kInf, 0},
      {"only self-loops", {"A", "H"}, {{"A", "flash", "A", 4, 4, 10}}, "A", PlanOutcome::Failed,
       "unreachable-goal", {}, {}, kInf, 0},
      {"only failed calls", {"A", "H"}, {{"A", "flash", "H", 2, 0, 10}}, "A", PlanOutcome::Failed,
       "unreachable-goal", {}, {}, kInf, 0},
      {"a cycle without a way out", {"A", "B", "H"}, {{"A", "flash", "B", 1, 1, 10}, {"B", "flash", "A", 1, 1, 10}},
       "A", PlanOutcome::Failed, "unreachable-goal", {}, {}, kInf, 0},
      {"a count of 0 adds nothing: that action is never finite",
       {"A", "H"},
       {{"A", "compile", "H", 0, 0, 0}, {"A", "flash", "H", 1, 1, 70}},
       "A", PlanOutcome::Found, "", {"flash"}, {"H"}, 70, 1},
      {"the walk follows the likeliest destination back to a visited state",
       {"A", "B", "H"},
       {{"A", "flash", "B", 3, 3, 30}, {"A", "flash", "H", 2, 2, 20}, {"B", "reset_device", "A", 1, 1, 10},
        {"B", "serial_read", "H", 1, 1, 100000}},
       "A", PlanOutcome::Found, "", {"flash", "reset_device"}, {"B", "A"}, 40, 1},
  };
}

TEST(FindPolicyPath, CasesKnownByHand) {
  for (const auto& c : search_cases()) {
    SCOPED_TRACE(c.name);
    PolicyPlan plan = find_policy_path(graph_of(c.states, c.arcs), c.start);
    EXPECT_EQ(plan.outcome, c.outcome);
    EXPECT_EQ(plan.reason, c.reason);
    std::vector<std::string> actions, nexts;
    for (const auto& s : plan.steps) {
      actions.push_back(s.action);
      nexts.push_back(s.next);
    }
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(nexts, c.nexts);
    // EXPECT_NEAR cannot compare infinities, since inf−inf is NaN, so failed searches are checked
    // with isinf instead.
    if (std::isinf(c.cost))
      EXPECT_TRUE(std::isinf(plan.expected_cost_ms));
    else
      EXPECT_NEAR(plan.expected_cost_ms, c.cost, 0.01);
    EXPECT_EQ(plan.support, c.support);
  }
}

// A 40-state chain of 10 ms steps costs 400 in all, yet the listed steps stop at 32, the last one
// leading to S132.
TEST(FindPolicyPath, TheWalkStopsAfterThirtyTwoSteps) {
  std::vector<std::string> states{"H"};
  std::vector<Arc> arcs;
  for (int i = 0; i < 40; ++i) states.push_back("S" + std::to_string(100 + i));
  for (int i = 0; i < 40; ++i) arcs.push_back({states[i + 1], "flash", i == 39 ? "H" : states[i + 2], 1, 1, 10});
  PolicyPlan plan = find_policy_path(graph_of(states, arcs), "S100");
  EXPECT_EQ(plan.outcome, PlanOutcome::Found);
  ASSERT_EQ(plan.steps.size(), 32u);
  EXPECT_EQ(plan.steps.back().next, "S132");
  EXPECT_NEAR(plan.expected_cost_ms, 400, 0.01);
  EXPECT_EQ(plan.support, 1u);
}

// mean_ms is (2000+1000)/2 over both calls of the action; probability is the share of those calls
// that reached the listed next state.
TEST(FindPolicyPath, StepsCarryMeanTimeAndShare) {
  Graph g = graph_of({"A", "H"}, {{"A", "flash", "H", 1, 1, 2000}, {"A", "flash", "A", 1, 0, 1000}});
  PolicyPlan plan = find_policy_path(g, "A");
  ASSERT_EQ(plan.steps.size(), 1u);
  EXPECT_DOUBLE_EQ(plan.steps[0].mean_ms, 1500);
  EXPECT_DOUBLE_EQ(plan.steps[0].probability, 0.5);
}

// Every action here only loops back to A, so each is infinite. The first edge is still returned
// rather than none, with no successor; only an empty edge list gives no action.
TEST(BestPolicyAction, FirstActionStandsEvenWhenInfinite) {
  Graph g = graph_of({"A", "H"}, {{"A", "compile", "A", 1, 1, 5}, {"A", "flash", "A", 1, 1, 5}});
  std::vector<const Edge*> edges{&g.edges[0], &g.edges[1]};
  auto e = best_policy_action("A", edges, init_policy_values(g.nodes));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->action, "compile");
  EXPECT_TRUE(std::isinf(e->q_ms));
  EXPECT_FALSE(e->successor.has_value());
  EXPECT_EQ(e->observations, 1u);
  EXPECT_FALSE(best_policy_action("A", {}, {}).has_value());
}

// Plans equal to the last bit of every figure.
void expect_same_plan(const PolicyPlan& got, const PolicyPlan& want) {
  EXPECT_EQ(got.outcome, want.outcome);
  EXPECT_EQ(got.reason, want.reason);
  EXPECT_EQ(std::bit_cast<uint64_t>(got.expected_cost_ms), std::bit_cast<uint64_t>(want.expected_cost_ms))
      << got.expected_cost_ms << " against " << want.expected_cost_ms;
  EXPECT_EQ(got.support, want.support);
  ASSERT_EQ(got.steps.size(), want.steps.size());
  for (size_t i = 0; i < got.steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.steps[i].action, want.steps[i].action);
    EXPECT_EQ(got.steps[i].next, want.steps[i].next);
    EXPECT_EQ(std::bit_cast<uint64_t>(got.steps[i].mean_ms), std::bit_cast<uint64_t>(want.steps[i].mean_ms));
    EXPECT_EQ(std::bit_cast<uint64_t>(got.steps[i].probability), std::bit_cast<uint64_t>(want.steps[i].probability));
  }
}

// Every node of the graph, and ids that name no node, as start states.
std::vector<std::string> starts_of(const Graph& g) {
  // An all-zero id and an empty id test starts that match no node; edge targets are added too and
  // may repeat node ids.
  std::vector<std::string> starts{"0000000000000000", ""};
  for (const auto& [id, node] : g.nodes) starts.push_back(id);
  for (const auto& e : g.edges) starts.push_back(e.to);
  return starts;
}

// Both the one-shot search and a planner reused across every start must match the reference search
// bit for bit.
TEST(FindPolicyPath, TheSameAsTheSearchBeforeOnGraphsOfManyShapes) {
  size_t found = 0, failed = 0;
  for (const auto& shape : test::policy_graph_shapes()) {
    SCOPED_TRACE(shape.name);
    PolicyModel model(shape.graph);
    PolicyPlanner planner(model);  // one run of the values for every start, as `zav policy` lists them
    for (const auto& start : starts_of(shape.graph)) {
      SCOPED_TRACE(start);
      PolicyPlan want = test::policy_reference::find_policy_path(shape.graph, start);
      expect_same_plan(find_policy_path(shape.graph, start), want);
      expect_same_plan(planner.plan_from(start), want);
      (want.outcome == PlanOutcome::Found ? found : failed) += 1;
    }
  }
  // The shapes reach both kinds of answer many times over.
  EXPECT_GT(found, 500u);
  EXPECT_GT(failed, 100u);
}

// Three seeded runs of 400 calls each build the reference graph and the model side by side, one
// call at a time.
TEST(PolicyModel, CallsObservedOneByOneGiveTheSamePlansAsTheGraphTheyMake) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Graph graph;
    PolicyModel model;
    for (const auto& call : test::policy_call_run(seed, 400)) {
      test::policy_reference::apply_observation(graph, call);
      auto from = model.state_of(call.before);
      auto to = model.state_of(call.after);
      // Both states are added as nodes before observe records the call between their indices.
      model.add_node(from, call.before);
      model.add_node(to, call.after);
      model.observe(from, call.tool, to, call.success, call.elapsed_ms);
      // The hint's search runs after every call that ends in a fault.
      if (call.after.fault != kHealthyFault) {
        std::string id = bench_state_key(call.after);
        expect_same_plan(plan_policy_from(model, id), test::policy_reference::find_policy_path(graph, id));
      }
    }
    // After the whole run, a planner built once over the final model is checked against the
    // reference for every node.
    PolicyPlanner planner(model);
    for (const auto& [id, node] : graph.nodes)
      expect_same_plan(planner.plan_from(id), test::policy_reference::find_policy_path(graph, id));
  }
}

// Over the states a start can reach, the iteration gives the values of the
// whole graph's, or declines; the shapes make it do both.
TEST(SolveReachablePolicyValues, TheWholeGraphsValuesOrNone) {
  size_t answered = 0, declined = 0;
  for (const auto& shape : test::policy_graph_shapes()) {
    SCOPED_TRACE(shape.name);
    PolicyModel model(shape.graph);
    PolicyValueTable everyone = solve_policy_values(model);
    for (PolicyModel::Index start = 0; start < model.state_count(); ++start) {
      // An empty result means the reachable-only iteration declined; that is counted rather than
      // treated as a failure.
      auto few = solve_reachable_policy_values(model, start);
      if (!few) {
        ++declined;
        continue;
      }
      ++answered;
      // Every state the walk can read: the start and what its actions reach.
      std::vector<PolicyModel::Index> reached{start};
      // The reached list grows while it is walked, so it is indexed rather than iterated, since
      // push_back would invalidate iterators.
      for (size_t i = 0; i < reached.size(); ++i)
        for (const auto& g : model.groups(reached[i]))
          for (const auto& outcome : g.outcomes)
            if (std::find(reached.begin(), reached.end(), outcome.first) == reached.end())
              reached.push_back(outcome.first);
      for (auto s : reached)
        ASSERT_EQ(std::bit_cast<uint64_t>((*few)[s]), std::bit_cast<uint64_t>(everyone[s])) << model.id(start);
    }
  }
  EXPECT_GT(answered, 200u);
  EXPECT_GT(declined, 20u);
}

// The healthy test is an exact, case-sensitive match on "none": "None" starts at infinity like any
// fault.
TEST(InitPolicyValues, ZeroOnlyForTheExactFaultNone) {
  Graph g;
  g.nodes["h"] = Node{{"d", "none"}, "", 1};
  g.nodes["n"] = Node{{"d", "None"}, "", 1};
  auto v = init_policy_values(g.nodes);
  EXPECT_EQ(v.at("h"), 0.0);
  EXPECT_TRUE(std::isinf(v.at("n")));
}

}  // namespace
}  // namespace zav::tools
