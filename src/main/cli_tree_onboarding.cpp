#include "main/cli_tree.h"

namespace zav {

CommandDef init_command() {
  return {"init", "",
          {
              option("port", "PORT", ValueType::Text, "Serial port to use; skips auto-detection."),
              option("baud", "BAUD", ValueType::U32, "Baud rate stored in config.").with_default("9600"),
              flag("force", "Overwrite an existing config without prompting."),
              option("backend", "BACKEND", ValueType::Text,
                     "Build backend: platformio (default, board-universal) or arduino."),
              flag("cloud",
                   "Sign in to the zav platform (browser). Without it, init is local-only and never prompts "
                   "for an account."),
              flag("offline",
                   "Persist hard offline mode (local is already the default; this also silences cloud hints in "
                   "doctor/status until `zav auth login`)."),
          },
          {}, false};
}

CommandDef doctor_command() { return {"doctor", "", {}, {}, false}; }

CommandDef status_command() {
  return {"status", "Snapshot of the bench: backend, board, MCP server, auth, last build.", {}, {}, false};
}

CommandDef pi_command() {
  CommandDef probe{"probe", "Test whether a Raspberry Pi is connected and SSH-ready.",
                    {
                        option("host", "IP", ValueType::Text, "Probe a specific IP/hostname directly."),
                        flag("sweep", "Also TCP/22-sweep direct-link /24 subnets (e.g. ICS 192.168.137.x)."),
                        flag("json", "Emit machine-readable JSON."),
                    },
                    {}, false};
  return {"pi", "", {}, {std::move(probe)}, true};
}

CommandDef update_command() {
  return {"update", "Update zav to the latest release (standalone installs auto-update in the background).",
          {
              flag("check", "Only check for a newer release (exit 2 if one is available)."),
              flag("background", "Silent detached mode spawned by the after-command hook — not for direct use")
                  .is_hidden(),
          },
          {}, false};
}

}  // namespace zav
