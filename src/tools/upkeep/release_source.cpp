// The release server: address, latest version, checksum list, checked GETs.
#include "tools/upkeep/release_source.h"

#include <algorithm>
#include <cctype>

#include "base/json_text.h"
#include "base/unicode_trim.h"
#include "config/defaults.h"
#include "platform/environment.h"
#include "tools/upkeep/semver.h"

namespace zav::tools {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The host of an absolute http(s) address, without user part or port.
std::string host_of(std::string_view rest) {
  // Cuts the text at the first path, query or fragment mark, then drops any user part up to the
  // last '@'. For example, "u@localhost:8080/x" gives "localhost".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // A bracketed IPv6 host keeps its brackets, so "[::1]:80" gives "[::1]".
  if (rest.starts_with('[')) return lower(rest.substr(0, rest.find(']') + 1));
  return lower(rest.substr(0, rest.find(':')));
}

// Only printable ASCII and tab pass; a Location with anything else is treated as empty.
bool visible_header_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; });
}

}  // namespace

std::string release_base_url() {
  std::string base = kDefaultReleaseBaseUrl;
  if (auto env = platform::env_var("ZAV_UPDATE_BASE_URL"); env && !is_blank(*env))
    base = std::string(trim_unicode_whitespace(*env));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool release_address_allowed(std::string_view url) {
  // The scheme is compared case-insensitively; an address without "://" is refused on the next
  // line.
  std::string scheme = lower(url.substr(0, url.find("://")));
  if (url.find("://") == std::string_view::npos) return false;
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  std::string host = host_of(url.substr(url.find("://") + 3));
  // Loopback is matched only by these exact spellings; other loopback addresses or names are
  // refused.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

Result<std::string, UpdateError> fetch_latest_version() {
  std::string url = release_base_url() + "/latest";
  auto fail = [](std::string detail) { return Fail(UpdateError{kStageCheck, std::move(detail)}); };
  if (!release_address_allowed(url)) return fail("refusing to check " + url + ": releases are fetched over https only");
  HttpRequest request;
  // A HEAD request that does not follow redirects: the version comes from the Location of the
  // redirect itself, not from the page it leads to.
  request.method = HttpMethod::head;
  request.url = url;
  request.timeout = std::chrono::seconds(10);
  request.follow_redirects = false;
  auto response = http_send(request);
  if (!response) return fail("could not reach " + url + ": " + response.error().message);
  std::string location = visible_header_text(response->location) ? response->location : "";
  std::string_view tail = location;
  while (tail.ends_with('/')) tail.remove_suffix(1);
  // The last path segment of Location is the candidate version; for example, ".../tag/v1.4.2/"
  // gives "v1.4.2".
  if (size_t slash = tail.rfind('/'); slash != std::string_view::npos) tail.remove_prefix(slash + 1);
  if (parse_semver(tail)) {
    while (tail.starts_with('v')) tail.remove_prefix(1);
    return std::string(tail);
  }
  return fail("unexpected response from " + url + " (status " + status_line_text(response->status) + ", Location " +
              json_quote(location) + ")");
}

std::optional<std::string> find_sha256sums_entry(std::string_view list) {
  while (!list.empty()) {
    size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view words[2];
    size_t found = 0;
    // Splits the line on any whitespace and keeps the first two words; anything after the name is
    // ignored.
    for (size_t i = 0; i < line.size() && found < 2;) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > start) words[found++] = line.substr(start, i - start);
    }
    if (found < 2) continue;
    std::string_view name = words[1];
    while (name.starts_with('*')) name.remove_prefix(1);
    // The hash is returned lower-cased as found. check_sum compares it with sha256_file's
    // lower-case hex digest.
    if (name == kReleaseAsset) return lower(words[0]);
  }
  return std::nullopt;
}

HttpResult release_get(const std::string& url, std::chrono::seconds timeout,
                       std::function<bool(std::string_view)> sink, uint64_t body_limit) {
  std::string current = url;
  // Redirects are followed here rather than by the client, so each hop, the first included, passes
  // release_address_allowed before it is sent. Hop 0 is the first request, which leaves room for
  // 10 redirects.
  for (int hop = 0; hop <= 10; ++hop) {
    if (!release_address_allowed(current))
      return Fail(HttpFailure{HttpFailure::Stage::request, "refused to fetch " + current + ": not https"});
    HttpRequest request;
    request.url = current;
    request.timeout = timeout;
    request.follow_redirects = false;
    request.fail_on_error_status = true;
    request.body_sink = sink;
    request.body_limit = body_limit;
    auto response = http_send(request);
    if (!response) return response;
    // A 3xx answer without a redirect address is returned as the answer.
    bool redirect = response->status >= 300 && response->status < 400 && !response->redirect_url.empty();
    if (!redirect) return response;
    current = response->redirect_url;
  }
  return Fail(HttpFailure{HttpFailure::Stage::request, "too many redirects"});
}

}  // namespace zav::tools
