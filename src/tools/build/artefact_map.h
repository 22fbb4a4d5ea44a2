#pragma once
// The artefacts of a finished build: kind ("elf", "merged_bin", "bin", "hex",
// "partitions_bin", "bootloader_bin") to file, in ascending kind order.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace zav::tools {

using ArtefactMap = std::map<std::string, std::filesystem::path>;

// The flashable image: merged_bin, else bin, else hex.
std::optional<std::filesystem::path> image_artefact(const ArtefactMap& artefacts);

// A back end's artefact: its kind and the file name it has in the build folder.
struct ArtefactFile {
  const char* kind;
  std::string name;
};

// Each of `files` that is a regular file in `build`, in the given order; then,
// when the ELF file is missing, the first ".elf" below `search_root`, and when
// no image was found, the first ".merged.bin", else ".bin", else ".hex" there.
ArtefactMap collect_artefacts(const std::filesystem::path& build, std::span<const ArtefactFile> files,
                              const std::filesystem::path& search_root);

}  // namespace zav::tools
