#pragma once
// Where tool-call handling hands each call to the bench policy graph.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/config_snapshot.h"
#include "tools/policy/policy_graph.h"

namespace zav::mcp {

// A bench state: the device and its fault ("none", "flash:fail", ...).
using NodeDims = tools::NodeDims;

// The last bench state of the server, shared by every session.
struct BenchStateSlot {
  std::mutex mutex;
  std::optional<NodeDims> state;
};

class BenchPolicyRecorder {
 public:
  virtual ~BenchPolicyRecorder() = default;
  // Whether calls are recorded now (`policy_recording_on`).
  virtual bool enabled() = 0;
  // Records one call; gives the learned-procedure hint, if any. The settings
  // come from the call's snapshot. The recorder locks the slot itself.
  virtual std::optional<std::string> record(BenchStateSlot& slot, const ConfigSnapshot& snapshot,
                                            const std::string& tool, const std::string& result_text,
                                            uint64_t elapsed_ms) = 0;
};

// Records nothing and gives no hint.
class NoBenchPolicyRecorder final : public BenchPolicyRecorder {
 public:
  bool enabled() override { return false; }
  std::optional<std::string> record(BenchStateSlot&, const ConfigSnapshot&, const std::string&, const std::string&,
                                    uint64_t) override {
    return std::nullopt;
  }
};

}  // namespace zav::mcp
