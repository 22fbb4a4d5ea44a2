#pragma once
// Crash repair by the platform: a board's crash text (with the build id and
// board when known) goes to "/repair", and the platform answers with a
// root-cause diagnosis. Only an answer with HTTP status 401 says the access
// token was refused (`ErrorKind::unauthenticated`); every other failure is
// just a failure.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zav::tools {

struct RepairRequest {
  std::string serial_output;
  std::optional<std::string> build_id;
  std::optional<std::string> board;
};

struct Candidate {
  std::string crash_class;
  std::string explanation;
};

struct DiagnosisOutput {
  std::string crash_class;
  std::string root_cause;
  double confidence = 0.0;  // a fraction
  std::vector<Candidate> candidates;
};

struct RepairOutput {
  DiagnosisOutput diagnosis;
  std::string build_id_used;  // "unknown" when no build was used
};

inline constexpr std::chrono::seconds kRepairTimeout{60};

// Compact JSON, keys in declaration order; absent options are left out.
std::string repair_request_json(const RepairRequest& request);
// The platform's answer, by the strict record rules; nesting past
// kJsonDepthLimit is refused.
Result<RepairOutput> read_repair_output(std::string_view text);
// Compact JSON, keys in declaration order.
std::string repair_output_json(const RepairOutput& output);

// POST "{server}/repair" (the server text used as given) with the bearer token.
Result<RepairOutput> request_repair(const std::string& server, const std::string& access_token,
                                    const RepairRequest& request, std::chrono::seconds timeout = kRepairTimeout);

}  // namespace zav::tools
