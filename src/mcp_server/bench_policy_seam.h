#pragma once
// Where tool-call handling hands each call to the bench policy graph. The graph
// itself comes with its own subsystem; until then the recorder records nothing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zav::mcp {

// A bench state: the device and its fault ("none", "flash:fail", ...).
struct NodeDims {
  std::string device;
  std::string fault;
};

// The last bench state of the server, shared by every session.
struct BenchStateSlot {
  std::mutex mutex;
  std::optional<NodeDims> state;
};

class BenchPolicyRecorder {
 public:
  virtual ~BenchPolicyRecorder() = default;
  // Whether calls are recorded now (`policy_enabled`).
  virtual bool enabled() = 0;
  // Records one call with the locked slot; gives the learned-procedure hint, if any.
  virtual std::optional<std::string> record(std::optional<NodeDims>& slot, const std::string& tool,
                                            const std::string& result_text, uint64_t elapsed_ms) = 0;
};

// Records nothing and gives no hint.
class NoBenchPolicyRecorder final : public BenchPolicyRecorder {
 public:
  bool enabled() override { return false; }
  std::optional<std::string> record(std::optional<NodeDims>&, const std::string&, const std::string&,
                                    uint64_t) override {
    return std::nullopt;
  }
};

}  // namespace zav::mcp
