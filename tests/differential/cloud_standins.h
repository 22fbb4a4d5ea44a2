#pragma once
// The stand-in platform as the cloud cases meet it: an account, the lab's
// three enrolled boards, a scripted agent run and the fleet service, all on
// one loopback port; and config.json written as a sign-in leaves it.

#include <nlohmann/json.hpp>
#include <string>

#include "differential/harness.h"
#include "differential/sandbox.h"
#include "support/standin_agent.h"
#include "support/standin_ota.h"
#include "support/standin_platform.h"

namespace zav::difftest {

inline const std::string kEmail = "ada@example.com";
inline const std::string kPassword = "s3cret horse";
inline const std::string kFleetSecret = "fleet-s3cret";
inline const std::string kProject = "0b7e5a52-1c1d-4f0e-9a51-3c2f6d0f9e11";
inline const std::string kCrashLine =
    "Guru Meditation Error: Core  1 panic'ed (LoadProhibited). Exception was unhandled.";

struct CloudStandins {
  explicit CloudStandins(CaseRun& run);

  std::string url() const { return platform.base_url(); }
  // config.json of a user signed in with a fresh pair; `diagnosis` members
  // replace the stored ones (null removes one).
  nlohmann::json signed_in(const nlohmann::json& diagnosis = nlohmann::json::object(), bool offline = false);
  // The same addresses with no token pair.
  nlohmann::json signed_out(bool offline = false);
  // A stand-in browser in the sandbox's bin folder that signs in as the account.
  void install_browser(Sandbox& sandbox) const;

  test::StandinPlatform platform;
  test::StandinOta ota{platform};
  test::StandinAgent agent{platform, kFleetSecret};
};

}  // namespace zav::difftest
