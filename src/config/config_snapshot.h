#pragma once
// The configuration as one command or one MCP tool call sees it: config.json
// read once at its start, and the environment's overrides resolved once, then
// passed down to everything the call does.

#include <optional>

#include "base/error.h"
#include "config/config.h"

namespace zav {

// The build back ends; which one is active is settled once per snapshot.
enum class BuildBackendKind { platformio, arduino };

struct ConfigSnapshot {
  Config config = default_config();  // the defaults when config.json is missing or cannot be read
  // Why config.json could not be read ("Could not parse config: …"), for the
  // commands that report it; `config` then holds the defaults.
  std::optional<Error> load_error;
  BuildBackendKind backend = BuildBackendKind::platformio;
  bool offline = false;  // ZAV_OFFLINE, else the stored `offline`
};

// Reads config.json once; ZAV_BUILD_BACKEND, when set and not blank, chooses
// the back end over the stored one, and ZAV_OFFLINE, when it says on or off,
// decides offline mode over the stored one.
ConfigSnapshot take_config_snapshot();

// The back end a stored or given name stands for ("arduino"/"arduino-cli", else PlatformIO).
BuildBackendKind backend_kind(std::string_view name);

}  // namespace zav
