#pragma once
// The platform request core: the one road by which the OTA and fleet clients
// reach the platform's API. It reads the base URL and the token pair from the
// configuration, sends one authenticated request, renews the access token once
// on a 401, and gives the answer as a JSON value or one error message.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "tools/http_client.h"

namespace zav::tools {

struct PlatformRequest {
  HttpMethod method = HttpMethod::get;
  std::string path;  // begins with "/", appended to the base URL unchanged
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<std::string> body;
  std::optional<std::string> content_type;
};

inline constexpr std::chrono::seconds kPlatformRequestTimeout{60};
// The OTA and fleet listings grow with the fleet: ten thousand devices come
// to a few MiB.
inline constexpr uint64_t kPlatformAnswerLimit = 16 * kMiB;

// `server_url` without any of its trailing slashes.
std::string platform_base_url(const std::string& server_url);

// Sends `request` once to `base` with the bearer token; the raw answer or the
// client's failure.
HttpResult send_platform_request(const std::string& base, const PlatformRequest& request,
                                 const std::string& access_token,
                                 std::chrono::seconds timeout = kPlatformRequestTimeout);

// At most three exchanges: the request, one refresh, one repetition. JSON
// objects in the answer hold their members ordered by key.
Result<nlohmann::json> platform_request(const PlatformRequest& request,
                                        std::chrono::seconds timeout = kPlatformRequestTimeout);

}  // namespace zav::tools
