// State summaries and ids of the bench policy graph.
#include "tools/policy/policy_graph.h"

#include "platform/crypto.h"

namespace zav::tools {

std::string state_summary(const NodeDims& dims) { return "device=" + dims.device + " fault=" + dims.fault; }

std::string bench_state_key(const NodeDims& dims) {
  platform::Sha256 hasher;
  hasher.update("bench|device=" + dims.device + "|fault=" + dims.fault);
  return hasher.hex_digest().substr(0, 16);
}

}  // namespace zav::tools
