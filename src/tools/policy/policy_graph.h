#pragma once
// The bench policy graph: bench states (board and fault) as nodes, observed
// tool calls between them as edges, and the stable id of a state.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zav::tools {

// The one fault value that counts as healthy.
inline constexpr const char* kHealthyFault = "none";

// One bench state.
struct NodeDims {
  std::string device;
  std::string fault;
  bool operator==(const NodeDims&) const = default;
};

struct Node {
  NodeDims dims;
  std::string summary;
  uint64_t visits = 0;
  bool operator==(const Node&) const = default;
};

struct Edge {
  std::string from;
  std::string action;
  std::string to;
  uint64_t count = 0;
  uint64_t success_count = 0;
  uint64_t sum_wall_ms = 0;
  bool operator==(const Edge&) const = default;
};

struct Graph {
  std::string version = "1";
  std::unordered_map<std::string, Node> nodes;
  std::vector<Edge> edges;  // in order of first observation; the search's tie-breaks rely on it
  bool operator==(const Graph&) const = default;
};

// "device={device} fault={fault}".
std::string state_summary(const NodeDims& dims);

// The first 16 hexadecimal digits of SHA-256("bench|device={device}|fault={fault}").
std::string bench_state_key(const NodeDims& dims);

}  // namespace zav::tools
