#pragma once
// The artefacts of a finished build: kind ("elf", "merged_bin", "bin", "hex",
// "partitions_bin", "bootloader_bin") to file, in ascending kind order.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zav::tools {

using ArtifactMap = std::map<std::string, std::filesystem::path>;

// The flashable image: merged_bin, else bin, else hex.
std::optional<std::filesystem::path> image_artifact(const ArtifactMap& artifacts);

}  // namespace zav::tools
