// Fixed draws of policy graphs and of recorded calls.
#include "support/policy_shapes.h"

#include <cstdint>

namespace zav::test {
namespace {

using tools::Edge;
using tools::Graph;
using tools::Node;
using tools::NodeDims;

// The bench tool names that random edges and call runs choose from; both use draw.below(6), so the
// number of names and that 6 must change together.
const char* const kTools[] = {"flash", "compile", "serial_read", "reset_device", "diagnose", "serial_write"};

// A small linear congruential draw: the same numbers on every machine.
class Draw {
 public:
  explicit Draw(uint64_t seed) : state_(seed) {}
  uint64_t below(uint64_t bound) {
    // One step of a 64-bit linear congruential generator; unsigned arithmetic wraps modulo 2^64,
    // so the sequence depends only on the seed.
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // The high bits are used because the low bits of such a step repeat with short periods; bound
    // must not be 0, since % 0 is undefined.
    return (state_ >> 33) % bound;
  }

 private:
  uint64_t state_;
};

class Builder {
 public:
  // try_emplace keeps the first node stored under an id, so a second call with the same device and
  // fault returns the same id and leaves its visits unchanged.
  std::string node(const std::string& device, const std::string& fault, uint64_t visits = 1) {
    NodeDims dims{device, fault};
    std::string id = tools::bench_state_key(dims);
    graph.nodes.try_emplace(id, Node{dims, tools::state_summary(dims), visits});
    return id;
  }
  void edge(const std::string& from, const char* action, const std::string& to, uint64_t count, uint64_t success,
            uint64_t wall) {
    // Edges are appended without merging, so two with the same from, action and to stay separate
    // entries.
    graph.edges.push_back(Edge{from, action, to, count, success, wall});
  }
  Graph graph;
};

// With length 3 the states are crash:chain0, chain1 and chain2, each flashed to the next, and the
// last flash lands on the healthy state: 3 edges in all. Length 0 gives two nodes and no edges.
Graph chain(size_t length) {
  Builder b;
  std::string healthy = b.node("esp32dev", "none", 5);
  std::string previous = b.node("esp32dev", "crash:chain0", 3);
  for (size_t i = 1; i <= length; ++i) {
    // On the last step the target is the healthy node instead of a new one, so there are always
    // length edges.
    std::string next = i < length ? b.node("esp32dev", "crash:chain" + std::to_string(i), 2) : healthy;
    b.edge(previous, "flash", next, 1, 1, 10);
    previous = next;
  }
  return b.graph;
}

// Each diamond lets fault a reach the healthy state by a flash through left or a compile through
// right, with equal counts and costs on both branches, plus a failing flash from a to itself.
Graph diamonds(size_t count) {
  Builder b;
  Draw draw(2);
  std::string healthy = b.node("uno", "none", 9);
  for (size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    std::string a = b.node("uno", "crash:a" + n, 1 + draw.below(6));
    std::string left = b.node("uno", "crash:b" + n, 1 + draw.below(6));
    std::string right = b.node("uno", "compile:fail" + n, 1 + draw.below(6));
    // The per-call cost is 100, 200 or 300; edges store count times it, so both branches cost the
    // same per call.
    uint64_t wall = 100 * (1 + draw.below(3));
    b.edge(a, "flash", left, 3, 3, 3 * wall);
    b.edge(a, "compile", right, 3, 3, 3 * wall);
    b.edge(left, "reset_device", healthy, 2, 2, 2 * wall);
    b.edge(right, "reset_device", healthy, 2, 2, 2 * wall);
    // A second flash edge out of a, to a different destination and with no successes, so flash out
    // of a has two outcomes.
    b.edge(a, "flash", a, 1, 0, 50);
  }
  return b.graph;
}

// Cycles back to visited states, equal costs, equal shares, and the faults
// that no search can repair.
Graph cycles_and_ties(size_t count) {
  // Per i, a and f both reach h1 and h2 by several actions with equal or widely different costs
  // and shares, and f can loop back to a by reset_device.
  Builder b;
  std::string h1 = b.node("esp32dev", "none", 4);
  std::string h2 = b.node("esp32s3", "none", 4);
  for (size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    std::string a = b.node("esp32dev", "crash:x" + n, 2);
    std::string f = b.node("esp32dev", "flash:fail" + n, 2);
    b.edge(a, "flash", f, 3, 3, 30);
    b.edge(a, "flash", h1, 2, 2, 20);
    b.edge(f, "reset_device", a, 1, 1, 10);
    // A reliable edge whose cost is far above that of any other edge out of f.
    b.edge(f, "serial_read", h2, 1, 1, 100000);
    b.edge(a, "compile", h1, 2, 1, 500);
    b.edge(a, "diagnose", h2, 2, 1, 500);
    b.edge(f, "flash", h1, 2, 1, 100);
    b.edge(f, "flash", h2, 2, 1, 100);
  }
  // The extra states that follow each have one way of failing: a self-loop only, an edge that
  // never succeeds, an edge seen once, no edge at all, a count of 0, and a two-state loop that
  // never reaches a healthy state.
  std::string lonely = b.node("esp32dev", "crash:lonely", 3);
  b.edge(lonely, "flash", lonely, 4, 4, 10);
  std::string failing = b.node("esp32dev", "crash:failing", 3);
  b.edge(failing, "flash", h1, 3, 0, 10);
  std::string rare = b.node("esp32dev", "crash:rare", 3);
  b.edge(rare, "flash", h1, 1, 1, 2500);
  b.node("esp32dev", "crash:no-way-out", 3);
  std::string zero = b.node("esp32dev", "crash:zero", 3);
  b.edge(zero, "compile", h1, 0, 0, 0);
  b.edge(zero, "flash", h1, 1, 1, 3500);
  std::string loop_a = b.node("esp32dev", "crash:loop-a", 3);
  std::string loop_b = b.node("esp32dev", "crash:loop-b", 3);
  b.edge(loop_a, "flash", loop_b, 1, 1, 10);
  b.edge(loop_b, "flash", loop_a, 1, 1, 10);
  return b.graph;
}

// Random edges among faulty states, a share of the states healthy.
Graph random_mix(uint64_t seed, size_t states, size_t edges, size_t healthy_share_percent, uint64_t max_count) {
  Builder b;
  Draw draw(seed);
  std::vector<std::string> ids;
  // Rounded down: 300 states at 1 percent gives 3 healthy states, which take the first ids.
  size_t healthy = states * healthy_share_percent / 100;
  for (size_t i = 0; i < states; ++i) {
    std::string fault = i < healthy ? "none" : "crash:class-" + std::to_string(i % 7);
    ids.push_back(b.node("board-" + std::to_string(i), fault, 1 + draw.below(20)));
  }
  for (size_t e = 0; e < edges; ++e) {
    uint64_t count = 1 + draw.below(max_count);
    // Sources are drawn only among the faulty ids, so states must exceed healthy or below(0) is
    // reached; successes fall in 0..count and the wall time is count times 0..4999.
    b.edge(ids[healthy + draw.below(states - healthy)], kTools[draw.below(6)], ids[draw.below(states)], count,
           draw.below(count + 1), count * draw.below(5000));
  }
  return b.graph;
}

}  // namespace

// Eight named shapes, the first with no nodes or edges.
std::vector<PolicyShape> policy_graph_shapes() {
  return {
      {"empty", Graph{}},
      {"chain of 40", chain(40)},
      {"diamonds", diamonds(12)},
      {"cycles and ties", cycles_and_ties(8)},
      {"random, 100 edges", random_mix(4, 60, 100, 20, 5)},
      {"random, 1000 edges", random_mix(5, 500, 1000, 20, 5)},
      {"dense, few states", random_mix(7, 30, 600, 10, 3)},
      {"hardly any healthy state", random_mix(8, 300, 900, 1, 4)},
  };
}

// Each call starts where the previous one ended, from esp32dev/none; the device changes with
// chance 1/4, the fault with chance 1/2, and "none" is listed twice so it is drawn twice as often.
std::vector<tools::Observation> policy_call_run(unsigned seed, size_t count) {
  const char* const devices[] = {"esp32dev", "uno", "none"};
  const char* const faults[] = {"none", "none", "flash:fail", "compile:fail", "crash:watchdog", "crash:brownout"};
  Draw draw(seed);
  std::vector<tools::Observation> run;
  NodeDims state{"esp32dev", "none"};
  for (size_t i = 0; i < count; ++i) {
    NodeDims after = state;
    if (draw.below(4) == 0) after.device = devices[draw.below(3)];
    if (draw.below(2) == 0) after.fault = faults[draw.below(6)];
    // Braced initializers are evaluated left to right, so tool, success and wall are always drawn
    // in that order and the same seed gives the same run.
    run.push_back(tools::Observation{state, after, kTools[draw.below(6)], draw.below(3) != 0, draw.below(3000)});
    state = after;
  }
  return run;
}

}  // namespace zav::test
