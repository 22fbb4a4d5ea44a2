/*
 * Serves a fake release on the loopback server: publish puts a "/latest" redirect, the asset and a
 * checksum list at the paths that asset_path and sums_path build, so tests can fetch the same
 * URLs.
 */
#include "support/release_server.h"

#include <fstream>
#include <sstream>

#include "platform/crypto.h"

namespace zav::test {

std::string sha256_hex(const std::string& bytes) {
  platform::Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

void ReleaseServer::publish(const std::string& version, const std::string& asset) {
  http.redirect("/latest", http.url("/releases/tag/v" + version));
  http.serve(asset_path(version), asset);
  // The first line names another file, so only a lookup by name finds the asset's hash; each line
  // is the hex digest, two spaces, then the file name.
  http.serve(sums_path(version), sha256_hex("other") + "  zav-windows-x64.exe\n" + sha256_hex(asset) +
                                     "  zav-linux-x64\n");
}

std::string ReleaseServer::asset_path(const std::string& version) const {
  return "/download/v" + version + "/zav-linux-x64";
}

std::string ReleaseServer::sums_path(const std::string& version) const {
  return "/download/v" + version + "/SHA256SUMS";
}

std::string read_binary(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

std::string version_script(const std::string& line, int code) {
  return "#!/bin/sh\necho '" + line + "'\nexit " + std::to_string(code) + "\n";
}

}  // namespace zav::test
