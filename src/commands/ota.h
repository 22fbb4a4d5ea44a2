/*
 * Declares the OTA command handlers: deploy, status, the deployment list and the device list.
 */
#pragma once

#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_ota_deploy(const OtaDeployArgs& args);
CommandOutcome run_ota_status(const OtaStatusArgs& args);
CommandOutcome run_ota_deployments();
CommandOutcome run_ota_devices();

}  // namespace zav
