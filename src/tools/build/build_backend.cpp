// The choice of build back end.
#include "tools/build/build_backend.h"

#include "tools/build/arduino_backend.h"
#include "tools/build/pio_backend.h"

namespace zav::tools {

const std::vector<const BuildBackend*>& build_backends() {
  // The static list is built once, on the first call; PlatformIO leads it as the default.
  static const std::vector<const BuildBackend*> all = {&pio_backend(), &arduino_backend()};
  return all;
}

const BuildBackend& build_backend_for(BuildBackendKind kind) {
  for (const BuildBackend* backend : build_backends())
    if (backend->kind() == kind) return *backend;
  // A kind that no back end reports falls back to PlatformIO.
  return pio_backend();
}

}  // namespace zav::tools
