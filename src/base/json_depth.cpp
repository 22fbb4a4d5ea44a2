/*
 * Builds the refusal text from the shared JSON depth limit.
 */
#include "base/json_depth.h"

namespace zav {

std::string json_too_deep_text() {
  return "JSON nested deeper than " + std::to_string(kJsonDepthLimit) + " levels";
}

}  // namespace zav
