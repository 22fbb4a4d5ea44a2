#include "commands/ota.h"

namespace zav {

CommandOutcome run_ota_deploy(const OtaDeployArgs& args) {
  (void)args;
  return not_available_yet("ota deploy");
}

CommandOutcome run_ota_status(const OtaStatusArgs& args) {
  (void)args;
  return not_available_yet("ota status");
}

CommandOutcome run_ota_deployments() {
  return not_available_yet("ota list");
}

CommandOutcome run_ota_devices() {
  return not_available_yet("ota devices");
}

}  // namespace zav
