#pragma once
// The configuration as one command or one MCP tool call sees it: config.json
// read once at its start, and the environment's overrides resolved once, then
// passed down to everything the call does.

#include "config/config.h"

namespace zav {

// The build back ends; which one is active is settled once per snapshot.
enum class BuildBackendKind { platformio, arduino };

struct ConfigSnapshot {
  Config config;  // the defaults when config.json is missing or cannot be read
  BuildBackendKind backend = BuildBackendKind::platformio;
};

// Reads config.json once; ZAV_BUILD_BACKEND, when set and not blank, chooses
// the back end over the stored one.
ConfigSnapshot take_config_snapshot();

// The back end a stored or given name stands for ("arduino"/"arduino-cli", else PlatformIO).
BuildBackendKind backend_kind(std::string_view name);

}  // namespace zav
