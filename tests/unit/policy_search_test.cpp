// The repair procedure search on small graphs whose best procedure is known by hand.
#include "tools/policy_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zav::tools {
namespace {

// States named by letter; a capital "H" prefix marks a healthy one.
struct Arc {
  std::string from, action, to;
  uint64_t count, success, wall_ms;
};

bool is_healthy_name(const std::string& name) { return name.starts_with("H"); }

Graph graph_of(const std::vector<std::string>& states, const std::vector<Arc>& arcs) {
  Graph g;
  for (const auto& s : states) g.nodes[s] = Node{{"esp32dev", is_healthy_name(s) ? "none" : "crash:" + s}, s, 1};
  for (const auto& a : arcs) g.edges.push_back(Edge{a.from, a.action, a.to, a.count, a.success, a.wall_ms});
  return g;
}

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
    if (std::isinf(c.cost))
      EXPECT_TRUE(std::isinf(plan.expected_cost_ms));
    else
      EXPECT_NEAR(plan.expected_cost_ms, c.cost, 0.01);
    EXPECT_EQ(plan.support, c.support);
  }
}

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

TEST(FindPolicyPath, StepsCarryMeanTimeAndShare) {
  Graph g = graph_of({"A", "H"}, {{"A", "flash", "H", 1, 1, 2000}, {"A", "flash", "A", 1, 0, 1000}});
  PolicyPlan plan = find_policy_path(g, "A");
  ASSERT_EQ(plan.steps.size(), 1u);
  EXPECT_DOUBLE_EQ(plan.steps[0].mean_ms, 1500);
  EXPECT_DOUBLE_EQ(plan.steps[0].probability, 0.5);
}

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
