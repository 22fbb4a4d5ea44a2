// zav doctor and zav status: the two read-only reports on the bench.
#include "commands/doctor.h"

#include <iostream>

#include "commands/doctor_checks.h"
#include "commands/local_mcp.h"
#include "config/config.h"
#include "mcp_server/probe.h"
#include "tools/boards.h"

namespace zav {

CommandOutcome run_doctor() {
  std::string backend = build_backend();
  std::cout << "  build backend: " << backend << "\n" << std::flush;
  std::vector<DoctorCheck> checks = run_doctor_checks(backend);
  std::cout << render_checks(checks) << std::flush;
  for (const DoctorCheck& check : checks)
    if (check.failed()) return CommandOutcome::exit_process(1);
  return CommandOutcome::success();
}

CommandOutcome run_status() {
  std::cout << "  build backend : " << build_backend() << "\n" << std::flush;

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

  switch (account_mode()) {
    case AccountMode::signed_in: std::cout << "  auth          : signed in\n"; break;
    case AccountMode::offline: std::cout << "  auth          : offline (local mode)\n"; break;
    case AccountMode::local:
      std::cout << "  auth          : local mode (default; `zav auth login` enables cloud)\n";
      break;
  }
  std::cout << std::flush;

  auto last = load_last_build();
  if (last && *last) {
    int64_t age = static_cast<int64_t>(unix_time_secs()) - (*last)->built_at;
    std::cout << "  last build    : " << (*last)->path << " (" << (*last)->kind << ", " << build_age_text(age) << ")\n";
  } else {
    std::cout << "  last build    : none yet\n";
  }
  std::cout << std::flush;
  return CommandOutcome::success();
}

}  // namespace zav
