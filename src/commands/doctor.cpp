#include "commands/doctor.h"

namespace zav {

CommandOutcome run_doctor() {
  return not_available_yet("doctor");
}

CommandOutcome run_status() {
  return not_available_yet("status");
}

}  // namespace zav
