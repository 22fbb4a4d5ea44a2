#include "tools/artifact_map.h"

namespace zav::tools {
namespace fs = std::filesystem;

std::optional<fs::path> image_artifact(const ArtifactMap& artifacts) {
  for (const char* key : {"merged_bin", "bin", "hex"})
    if (auto it = artifacts.find(key); it != artifacts.end()) return it->second;
  return std::nullopt;
}

}  // namespace zav::tools
