#pragma once
// The platform request core: the one road by which the OTA and fleet clients
// reach the platform's API. A session holds the base URL and the token pair
// from the call's configuration snapshot; each request is sent authenticated,
// renews the access token once on a 401, and gives the answer as a JSON value
// or an error. A missing or ended sign-in is an `ErrorKind::unauthenticated`
// error whose message says which ("no server configured", "not authenticated",
// "session expired"); the caller tells the user how to sign in.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "config/config_snapshot.h"
#include "tools/cloud/http_client.h"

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

// The platform as one command or tool call reaches it. A renewal during the
// call replaces the access token here, and an ended session drops the pair,
// so the call's later requests go out as the stored pair now stands.
struct PlatformSession {
  std::optional<Error> load_error;  // config.json could not be read: every request fails with it
  std::string base;                 // the server URL without its trailing slashes
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};

// The session of the call's snapshot; refused with `ErrorKind::offline` while
// offline mode is on. An unreadable config.json is reported by the first
// request, after whatever the caller checks first.
Result<PlatformSession> platform_session(const ConfigSnapshot& snapshot);

// Sends `request` once to `base` with the bearer token; the raw answer or the
// client's failure.
HttpResult send_platform_request(const std::string& base, const PlatformRequest& request,
                                 const std::string& access_token,
                                 std::chrono::seconds timeout = kPlatformRequestTimeout);

// At most three exchanges: the request, one refresh, one repetition. JSON
// objects in the answer hold their members ordered by key; a 2xx answer that
// cannot be read, one nested past kJsonDepthLimit included, is "platform
// returned a non-JSON response" with the reason as its cause.
Result<nlohmann::json> platform_request(PlatformSession& session, const PlatformRequest& request,
                                        std::chrono::seconds timeout = kPlatformRequestTimeout);

}  // namespace zav::tools
