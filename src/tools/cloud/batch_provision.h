#pragma once
// Batch provisioning through the platform's fleet service: one shared
// bootstrap credential for a batch of devices of a project, returned as the C
// header the firmware is built with. The service is reached with a shared
// fleet secret, not with the sign-in tokens.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace zav::tools {

inline constexpr std::chrono::seconds kProvisionTimeout{30};

struct BatchProvisionRequest {
  std::string fleet_url;  // trailing slashes are dropped
  std::string secret;     // goes in the X-Fleet-Secret header only
  std::string project;
  std::optional<uint32_t> count;
};

struct BatchCredential {
  std::string bootstrap_header;  // the whole content of credentials.h
  std::string batch_id;          // "?" when the service names none
  uint64_t expires_in_hours = 24;
};

// The request body: {"count":…,"project_id":…}, `count` only when given.
std::string batch_provision_body(const BatchProvisionRequest& request);

// POST "{fleet}/internal/provision-batch". No error text ever holds the secret.
Result<BatchCredential> provision_batch(const BatchProvisionRequest& request,
                                        std::chrono::seconds timeout = kProvisionTimeout);

// Writes the header readable by its owner only, through a sibling file and a
// rename: an existing file is replaced whole or left as it was.
Status write_credentials_header(const std::filesystem::path& out, const std::string& header);

}  // namespace zav::tools
