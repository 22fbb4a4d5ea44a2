#pragma once
// arduino-cli as a build back end.

#include "tools/build/build_backend.h"

namespace zav::tools {

const BuildBackend& arduino_backend();

}  // namespace zav::tools
