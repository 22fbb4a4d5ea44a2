#pragma once
// The release server as the self-update sees it: its base address, the
// latest version (from the redirect of "{base}/latest"), the checksum list's
// line for our asset, and GETs whose every hop must stay on https.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tools/cloud/http_client.h"
#include "tools/upkeep/update_state.h"

namespace zav::tools {

// The release asset of this platform and the checksum list beside it.
inline constexpr const char* kReleaseAsset = "zav-linux-x64";
inline constexpr const char* kChecksumList = "SHA256SUMS";
// The asset is a single executable of a few MiB; the checksum list is a few
// lines and stays under the client's small-answer limit.
inline constexpr uint64_t kReleaseAssetLimit = 256 * kMiB;

// ZAV_UPDATE_BASE_URL (trimmed) when set and not blank, else the built-in
// address; every trailing "/" removed.
std::string release_base_url();

// Code is fetched only over https; plain http is allowed to the loopback host
// alone (a release server on this machine).
bool release_address_allowed(std::string_view url);

// The latest version without its leading "v", or an error of stage "check".
Result<std::string, UpdateError> fetch_latest_version();

// The hash listed for the asset, lower-cased; none when it is not listed.
std::optional<std::string> find_sha256sums_entry(std::string_view list);

// A GET that follows up to 10 redirects itself, refusing any hop that
// release_address_allowed refuses; 4xx and 5xx answers are failures. With a
// sink the body goes there (see HttpRequest::body_sink); a body past
// `body_limit` is a failure that names the limit.
HttpResult release_get(const std::string& url, std::chrono::seconds timeout,
                       std::function<bool(std::string_view)> sink = nullptr,
                       uint64_t body_limit = kSmallAnswerLimit);

}  // namespace zav::tools
