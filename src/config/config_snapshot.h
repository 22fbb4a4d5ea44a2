#pragma once
// The configuration as one command or one MCP tool call sees it: config.json
// read once at its start, and the environment's overrides resolved once, then
// passed down to everything the call does.

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "config/config.h"
#include "config/defaults.h"

namespace zav {

// The build back ends; which one is active is settled once per snapshot.
enum class BuildBackendKind { platformio, arduino };

struct ConfigSnapshot {
  Config config = default_config();  // the defaults when config.json is missing or cannot be read
  // Why config.json could not be read ("Could not parse config: …"), for the
  // commands that report it; `config` then holds the defaults.
  std::optional<Error> load_error;
  BuildBackendKind backend = BuildBackendKind::platformio;
  bool backend_from_env = false;  // ZAV_BUILD_BACKEND chose it
  bool offline = false;  // ZAV_OFFLINE, else the stored `offline`
  // The environment's switches for the nudges and the automatic update check.
  bool nudges_off = false;       // ZAV_NO_NUDGE is on
  uint64_t nudge_period = 5;     // ZAV_NUDGE_EVERY, when a positive whole number
  bool auto_update_off = false;  // ZAV_NO_AUTO_UPDATE is on
  // ZAV_UPDATE_EVERY_HOURS in seconds; 24 hours when unset, unreadable, zero
  // or negative. A number of hours too big to count in seconds means never.
  int64_t update_check_period_secs = kDefaultUpdateCheckPeriodSecs;
  uint16_t gdb_port = kDefaultGdbPort;  // ZAV_GDB_PORT, when a port number
};

// Reads config.json once; ZAV_BUILD_BACKEND, when set and not blank, chooses
// the back end over the stored one, and ZAV_OFFLINE, when it says on or off,
// decides offline mode over the stored one. The switches are read with it.
ConfigSnapshot take_config_snapshot();

// A snapshot taken when first asked for, then kept: the after-command hooks
// share one, and read nothing when neither needs the configuration.
class LazySnapshot {
 public:
  const ConfigSnapshot& get() {
    if (!snapshot_) snapshot_ = take_config_snapshot();
    return *snapshot_;
  }

 private:
  std::optional<ConfigSnapshot> snapshot_;
};

// The back end a stored or given name stands for: "arduino" or "arduino-cli"
// (trimmed, any case), else PlatformIO.
BuildBackendKind backend_kind(std::string_view name);

// The snapshot after the command stored `name` as the back end: the
// environment's choice, when it made one, still wins.
void choose_stored_backend(ConfigSnapshot& snapshot, const std::string& name);

}  // namespace zav
