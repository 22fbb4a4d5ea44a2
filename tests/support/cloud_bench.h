#pragma once
// A sandbox for the cloud commands and tools: the real `zav` in a ZavBench,
// the stand-in platform with its OTA, fleet and repair services, and the
// sign-in stored in config.json as `zav auth login` would leave it.

#include <nlohmann/json.hpp>

#include <string>

#include "support/standin_ota.h"
#include "support/standin_platform.h"
#include "support/zav_bench.h"

namespace zav::test {

struct CloudBench {
  CloudBench();

  // Signs in as ada@example.com; `extra` holds further diagnosis members
  // (null removes one) and the top-level `offline` flag.
  void sign_in(const nlohmann::json& extra = nlohmann::json::object(), bool offline = false);
  // The diagnosis section as stored now.
  nlohmann::json diagnosis() const;
  // `zav` with `args`; its standard output, standard error and status.
  ProcessResult run(const std::vector<std::string>& args) const { return bench.run(args); }
  std::string write_image(const std::string& name, const std::string& bytes) const;
  // The OTA tests' group "lab": two boards online (1.0.0 and 1.2.0) and one
  // offline (1.0.0).
  void add_lab_devices();

  StandinPlatform platform;
  StandinOta ota{platform};
  ZavBench bench;
  StandinPlatform::TokenPair tokens;
};

}  // namespace zav::test
