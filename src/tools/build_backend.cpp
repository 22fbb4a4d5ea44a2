// The choice of build back end.
#include "tools/build_backend.h"

#include "tools/arduino_backend.h"
#include "tools/pio_backend.h"

namespace zav::tools {

const BuildBackend& build_backend_for(BuildBackendKind kind) {
  return kind == BuildBackendKind::arduino ? arduino_backend() : pio_backend();
}

}  // namespace zav::tools
