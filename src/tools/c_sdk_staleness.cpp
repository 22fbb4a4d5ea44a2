#include "tools/c_sdk_staleness.h"

namespace zav::tools {

// The SDK installer is not part of this build yet, and without it there is
// nothing to compare.
std::optional<std::string> c_sdk_staleness_warning() { return std::nullopt; }

}  // namespace zav::tools
