/*
 * Sends the over-the-air update calls to the platform, each through `platform_request` with the
 * session given. `deploy_ota` checks the version, reads the image file whole and posts it as the
 * body, with its settings built by `deploy_query` into the query string; the status and list calls
 * are plain GETs that return the platform's JSON as received.
 */
#include "tools/cloud/ota_client.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "tools/crash/checked_pattern.h"
#include "tools/cloud/platform_request.h"

namespace zav::tools {
namespace {

// An unset or empty value adds no parameter, so an empty string never goes out as "name=".
void add_text(std::vector<std::pair<std::string, std::string>>& query, const char* name,
              const std::optional<std::string>& value) {
  if (value && !value->empty()) query.emplace_back(name, *value);
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  // {"a","b"} gives "a,b"; an empty list gives "".
  for (size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
  return text;
}

Result<nlohmann::json> get(PlatformSession& session, const char* path,
                           std::vector<std::pair<std::string, std::string>> query = {}) {
  return platform_request(session,
                          PlatformRequest{HttpMethod::get, path, std::move(query), std::nullopt, std::nullopt});
}

}  // namespace

bool is_ota_version(std::string_view version) {
  // Built once, on first use; \p{Nd} because any script's decimal digits count.
  static const re2::RE2 pattern(R"(\p{Nd}+\.\p{Nd}+\.\p{Nd}+)");
  // FullMatch needs the whole text to match: "1.2.3" passes, "v1.2.3", "1.2" and "1.2.3-rc" do
  // not.
  return re2::RE2::FullMatch(re2::StringPiece(version.data(), version.size()), checked_pattern(pattern));
}

std::vector<std::pair<std::string, std::string>> deploy_query(const OtaDeployment& d) {
  // Version and group are always sent, even when empty; numeric options go whenever set, so a zero
  // still appears.
  std::vector<std::pair<std::string, std::string>> query = {{"version", d.version}, {"group", d.group}};
  add_text(query, "project", d.project);
  add_text(query, "name", d.name);
  if (d.device_types && !d.device_types->empty()) query.emplace_back("device_types", joined(*d.device_types));
  if (d.max_in_flight) query.emplace_back("max_in_flight", std::to_string(*d.max_in_flight));
  if (d.retries) query.emplace_back("retries", std::to_string(*d.retries));
  return query;
}

Result<nlohmann::json> deploy_ota(PlatformSession& session, const OtaDeployment& d) {
  // The version is checked before the file is read, so a bad version fails without touching the
  // disk.
  if (!is_ota_version(d.version))
    return Error(ErrorKind::invalid_input, "version must be 3-part semver (got '" + d.version + "')");
  auto image = platform::read_file(d.image_path);
  if (!image)
    return Error(ErrorKind::io, image.error().message())
        .with_context("could not read " + d.image_path + ": " + image.error().message());
  // An empty image is refused here, before any request is made.
  if (image->empty()) return Error(ErrorKind::invalid_input, d.image_path + " is empty");
  return platform_request(session, PlatformRequest{HttpMethod::post, "/api/ota/deploy", deploy_query(d),
                                                   std::move(*image), "application/octet-stream"});
}

Result<nlohmann::json> fetch_ota_status(PlatformSession& session, const std::optional<std::string>& deployment_id) {
  std::vector<std::pair<std::string, std::string>> query;
  // Without an id the query stays empty and the status call carries no parameters.
  add_text(query, "deployment_id", deployment_id);
  return get(session, "/api/ota/status", std::move(query));
}

Result<nlohmann::json> list_ota_devices(PlatformSession& session) { return get(session, "/api/ota/devices"); }

Result<nlohmann::json> list_ota_deployments(PlatformSession& session) { return get(session, "/api/ota/deployments"); }

}  // namespace zav::tools
