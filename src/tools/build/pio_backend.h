#pragma once
// PlatformIO as a build back end.

#include "tools/build/build_backend.h"

namespace zav::tools {

const BuildBackend& pio_backend();

}  // namespace zav::tools
