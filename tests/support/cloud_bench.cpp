#include "support/cloud_bench.h"

namespace zav::test {

using nlohmann::json;

CloudBench::CloudBench() {
  platform.add_account("ada@example.com", "s3cret horse");
  bench.env["ZAV_NO_NUDGE"] = "1";
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  bench.env["ZAV_POLICY"] = "0";
}

void CloudBench::sign_in(const json& extra, bool offline) {
  // The tokens are kept in the member, so tests can compare them with what zav later stores or
  // sends.
  tokens = platform.issue_tokens("ada@example.com");
  json diagnosis = {{"server_url", platform.base_url()},
                    {"frontend_url", platform.base_url()},
                    {"access_token", tokens.access_token},
                    {"refresh_token", tokens.refresh_token}};
  // Null values remove a member and others add or replace one; for example, {"refresh_token":
  // null} stores a sign-in without a refresh token.
  for (const auto& [key, value] : extra.items()) {
    if (value.is_null())
      diagnosis.erase(key);
    else
      diagnosis[key] = value;
  }
  // The whole file is rewritten on each call, and default_device is reset to an empty object.
  write_file(bench.config_file(), json({{"version", "1"},
                                        {"default_device", json::object()},
                                        {"diagnosis", diagnosis},
                                        {"offline", offline}})
                                      .dump());
}

json CloudBench::diagnosis() const { return json::parse(read_file(bench.config_file()))["diagnosis"]; }

std::string CloudBench::write_image(const std::string& name, const std::string& bytes) const {
  auto path = bench.root() / name;
  write_file(path, bytes);
  return path.string();
}

void CloudBench::add_lab_devices() {
  ota.add_device({"dev-1", "bench-a", "esp32", "lab", "online", "1.0.0"});
  ota.add_device({"dev-2", "bench-b", "esp32s3", "lab", "online", "1.2.0"});
  ota.add_device({"dev-3", "shelf", "esp32", "lab", "offline", "1.0.0"});
}

}  // namespace zav::test
