// zav doctor and zav status: the two read-only reports on the bench.
#include "commands/doctor.h"

#include <iostream>

#include "commands/doctor_checks.h"
#include "commands/local_mcp.h"
#include "config/config.h"
#include "config/config_snapshot.h"
#include "mcp_server/process/probe.h"
#include "tools/boards/boards.h"
#include "tools/build/build_backend.h"

namespace zav {

// Prints the active back end, then every check, flushing so the output shows before the result is
// decided. Returns exit code 1 after the full report if any check reports failed().
CommandOutcome run_doctor() {
  ConfigSnapshot snapshot = take_config_snapshot();
  std::cout << "  build backend: " << tools::build_backend_for(snapshot.backend).name() << "\n" << std::flush;
  std::vector<DoctorCheck> checks = run_doctor_checks(snapshot);
  std::cout << render_checks(checks) << std::flush;
  for (const DoctorCheck& check : checks)
    if (check.failed()) return CommandOutcome::exit_process(1);
  return CommandOutcome::success();
}

// Each section is flushed before the next one's probe runs, so lines appear as they are learned.
// Only the first detected board is shown.
CommandOutcome run_status() {
  ConfigSnapshot snapshot = take_config_snapshot();
  std::cout << "  build backend : " << tools::build_backend_for(snapshot.backend).name() << "\n" << std::flush;

  auto boards = tools::detect_usb_boards();
  if (boards.empty())
    std::cout << "  board         : none detected\n";
  else
    std::cout << "  board         : " << boards.front().name << " on " << boards.front().port << "\n";
  std::cout << std::flush;

  std::string host = local_mcp_host();
  uint16_t port = local_mcp_port();
  if (mcp::probe_mcp_server(host, port))
    std::cout << "  mcp server    : up    (http://" << host << ":" << port << "/mcp)\n";
  else
    std::cout << "  mcp server    : down  (run `zav mcp` to start)\n";
  std::cout << std::flush;

  switch (account_mode(snapshot)) {
    case AccountMode::signed_in: std::cout << "  auth          : signed in\n"; break;
    case AccountMode::offline: std::cout << "  auth          : offline (local mode)\n"; break;
    case AccountMode::local:
      std::cout << "  auth          : local mode (default; `zav auth login` enables cloud)\n";
      break;
  }
  std::cout << std::flush;

  if (const std::optional<LastBuild>& last = snapshot.config.last_build) {
    // A built_at later than now gives a negative age, which build_age_text prints as "just now".
    int64_t age = static_cast<int64_t>(unix_time_secs()) - last->built_at;
    std::cout << "  last build    : " << last->path << " (" << last->kind << ", " << build_age_text(age) << ")\n";
  } else {
    std::cout << "  last build    : none yet\n";
  }
  std::cout << std::flush;
  return CommandOutcome::success();
}

}  // namespace zav
