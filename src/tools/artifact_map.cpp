/*
 * Gathers a finished build's artefacts. Files expected directly in the build folder come first.
 * When no ELF or no flashable image is among them, one is searched for below search_root.
 */
#include "tools/artifact_map.h"

#include <system_error>
#include <utility>

#include "tools/artefact_search.h"

namespace zav::tools {
namespace fs = std::filesystem;

std::optional<fs::path> image_artifact(const ArtifactMap& artifacts) {
  // The order of preference: the first kind present wins.
  for (const char* key : {"merged_bin", "bin", "hex"})
    if (auto it = artifacts.find(key); it != artifacts.end()) return it->second;
  return std::nullopt;
}

ArtifactMap collect_artifacts(const fs::path& build, std::span<const ArtifactFile> files, const fs::path& search_root) {
  ArtifactMap artifacts;
  for (const ArtifactFile& file : files) {
    std::error_code ec;
    // A failed check counts the same as a missing file.
    if (fs::is_regular_file(build / file.name, ec)) artifacts[file.kind] = build / file.name;
  }
  if (!artifacts.count("elf"))
    if (auto elf = find_file_by_suffix(search_root, ".elf")) artifacts["elf"] = *elf;
  if (!image_artifact(artifacts)) {
    // ".merged.bin" is tried before ".bin" because a merged image's name also ends in ".bin". The
    // first suffix found anywhere below the root ends the search.
    for (const auto& [suffix, kind] : {std::pair{".merged.bin", "merged_bin"}, {".bin", "bin"}, {".hex", "hex"}}) {
      if (auto image = find_file_by_suffix(search_root, suffix)) {
        artifacts[kind] = *image;
        break;
      }
    }
  }
  return artifacts;
}

}  // namespace zav::tools
