#include "main/cli_tree.h"

namespace zav {

CommandDef compile_command() {
  return {"compile", "",
          {
              positional("file", "FILE", ValueType::Path,
                         "Path to .ino file or sketch directory. No board connection needed.")
                  .is_required(),
              option("board", "FQBN", ValueType::Text, "Board FQBN, e.g. arduino:avr:uno. Falls back to config."),
              flag("json", "Emit the raw JSON result instead of a human summary."),
          },
          {}, false};
}

CommandDef flash_command() {
  return {"flash", "",
          {
              positional("file", "FILE", ValueType::Path, "Path to .ino file or sketch directory.").is_required(),
              option("board", "FQBN", ValueType::Text, "Board FQBN, e.g. arduino:avr:uno. Falls back to config."),
              option("port", "PORT", ValueType::Text, "Serial port, e.g. COM3. Falls back to config."),
              option("baud", "BAUD", ValueType::U32, "Baud rate (stored in config, not used by arduino-cli)."),
              flag("manual_reset", "Pause before upload — use when auto-reset is broken."),
          },
          {}, false};
}

CommandDef monitor_command() {
  return {"monitor", "",
          {
              option("port", "PORT", ValueType::Text,
                     "Serial port, e.g. COM3 or /dev/ttyUSB0. Falls back to config."),
              option("baud", "BAUD", ValueType::U32, "Baud rate. Falls back to config default (9600)."),
              option("timeout", "SECONDS", ValueType::F64,
                     "Stop after this many seconds instead of running indefinitely."),
          },
          {}, false};
}

CommandDef clean_command() { return {"clean", "", {}, {}, false}; }

CommandDef install_deps_command() {
  return {"install-deps", "", {flag("force", "Reinstall even if already present.")}, {}, false};
}

}  // namespace zav
