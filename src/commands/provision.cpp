// `zav provision batch`: asks the fleet service for one shared bootstrap
// credential for a batch of devices and writes the C header it returns. The
// fleet secret, from the option or the environment, is never shown.
#include "commands/provision.h"

#include <iostream>

#include "commands/platform_text.h"
#include "platform/environment.h"
#include "tools/cloud/batch_provision.h"

namespace zav {

CommandOutcome run_provision(const BatchArgs& args) {
  auto fleet_url = args.fleet_url ? args.fleet_url : platform::env_var("ZAV_FLEET_URL");
  if (!fleet_url) return Error("fleet URL required: pass --fleet-url or set ZAV_FLEET_URL");
  auto secret = args.secret ? args.secret : platform::env_var("ZAV_FLEET_SECRET");
  if (!secret) return Error("fleet secret required: pass --secret or set ZAV_FLEET_SECRET");

  auto credential = tools::provision_batch({*fleet_url, *secret, args.project, args.count});
  if (!credential) return with_controls_shown(std::move(credential).error());
  if (auto written = tools::write_credentials_header(args.out, credential->bootstrap_header); !written)
    return std::move(written).error();

  std::cout << "OK: batch " << visible_controls(credential->batch_id) << " created for project " << args.project << "\n"
            << "  credentials.h written to " << args.out.string() << "\n"
            << "  valid " << credential->expires_in_hours << "h, "
            << (args.count ? "quota " + std::to_string(*args.count) + " device(s)" : std::string("no quota")) << "\n"
            << "  build ONE image with this header and flash/OTA the whole batch; accept devices in the dashboard "
               "Enroll tab.\n";
  return CommandOutcome::success();
}

}  // namespace zav
