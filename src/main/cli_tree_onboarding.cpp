// Onboarding and upkeep commands: init, doctor, status, pi, update.
#include "commands/doctor.h"
#include "commands/init.h"
#include "commands/pi.h"
#include "commands/update.h"
#include "main/cli_tree.h"

namespace zav {

// Five rows. update is the only one that passes an `AfterHooks` value; the rest keep the default
// `run_both`.
std::vector<RowMaker> onboarding_commands() {
  return {
      lazy_row<InitArgs>(
          "init",
          [](Command<InitArgs>& c) {
            // init is options and flags only. --baud carries the default text 9600, and --cloud
            // and --offline are two independent flags.
            c.option("port", &InitArgs::port, "PORT", "Serial port to use; skips auto-detection.")
                .option("baud", &InitArgs::baud, "BAUD", "Baud rate stored in config.", defaults_to("9600"))
                .flag("force", &InitArgs::force, "Overwrite an existing config without prompting.")
                .option("backend", &InitArgs::backend, "BACKEND",
                        "Build backend: platformio (default, board-universal) or arduino.")
                .flag("cloud", &InitArgs::cloud,
                      "Sign in to the zav platform (browser). Without it, init is local-only and never prompts for an "
                      "account.")
                .flag("offline", &InitArgs::offline,
                      "Persist hard offline mode (local is already the default; this also silences cloud hints in "
                      "doctor/status until `zav auth login`).")
                .runs(run_init);
          }),
      lazy_row<DoctorCmd>("doctor", [](Command<DoctorCmd>& c) { c.runs(run_doctor); }),
      lazy_row<StatusCmd>("status",
                          [](Command<StatusCmd>& c) {
                            // status, like doctor just above, takes no arguments; it only sets
                            // about text and binds `run_status`.
                            c.about("Snapshot of the bench: backend, board, MCP server, auth, last build.")
                                .runs(run_status);
                          }),
      lazy_row<PiCommand>(
          "pi",
          [](Command<PiCommand>& c) {
            Command<PiProbeArgs> probe("probe", "Test whether a Raspberry Pi is connected and SSH-ready.");
            // --host names one target directly; --sweep and --json are plain flags.
            probe.option("host", &PiProbeArgs::host, "IP", "Probe a specific IP/hostname directly.")
                .flag("sweep", &PiProbeArgs::sweep,
                      "Also TCP/22-sweep direct-link /24 subnets (e.g. ICS 192.168.137.x).")
                .flag("json", &PiProbeArgs::json, "Emit machine-readable JSON.")
                .runs(run_pi_probe);
            // probe is pi's single subcommand, attached through `PiCommand::probe`. It is
            // required, and pi binds no handler of its own.
            c.subcommand(&PiCommand::probe, probe).subcommand_required();
          }),
      // The update command does its own checking; the background check stands down.
      lazy_row<UpdateArgs>(
          "update",
          [](Command<UpdateArgs>& c) {
            // `hidden()` keeps --background out of the Options list that `render_help` prints.
            // `skip_update_check` makes dispatch pass true to `auto_update_check` but false to the
            // nudge.
            c.about("Update zav to the latest release (standalone installs auto-update in the background).")
                .flag("check", &UpdateArgs::check, "Only check for a newer release (exit 2 if one is available).")
                .flag("background", &UpdateArgs::background,
                      "Silent detached mode spawned by the after-command hook — not for direct use", hidden())
                .runs(run_update_or_diagnose);
          },
          AfterHooks::skip_update_check),
  };
}

}  // namespace zav
