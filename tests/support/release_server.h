#pragma once
// A stand-in for the project's release server on loopback: "/latest" redirects
// to ".../tag/v{version}", the asset and SHA256SUMS lie under
// "/download/v{version}/", as the self-update expects them.

#include <filesystem>
#include <string>

#include "support/loopback_http.h"

namespace zav::test {

std::string sha256_hex(const std::string& bytes);

class ReleaseServer {
 public:
  // Publishes `asset` as the latest release `version`, with a checksum list
  // that lists it correctly (besides another file).
  void publish(const std::string& version, const std::string& asset);
  std::string asset_path(const std::string& version) const;
  std::string sums_path(const std::string& version) const;
  std::string base_url() const { return http.base_url(); }

  LoopbackHttpServer http;
};

std::string read_binary(const std::filesystem::path& path);

// Text of a shell script that prints `line` for --version and exits `code`.
std::string version_script(const std::string& line, int code = 0);

}  // namespace zav::test
