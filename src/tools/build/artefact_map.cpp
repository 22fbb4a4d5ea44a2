/*
 * Maps artefact kinds to the files of a finished build, first by the back end's known file names,
 * then by searching below `search_root` for whatever is still missing.
 */
#include "tools/build/artefact_map.h"

#include <system_error>
#include <utility>

#include "tools/build/artefact_search.h"

namespace zav::tools {
namespace fs = std::filesystem;

std::optional<fs::path> image_artefact(const ArtefactMap& artefacts) {
  for (const char* key : {"merged_bin", "bin", "hex"})
    if (auto it = artefacts.find(key); it != artefacts.end()) return it->second;
  return std::nullopt;
}

ArtefactMap collect_artefacts(const fs::path& build, std::span<const ArtefactFile> files, const fs::path& search_root) {
  ArtefactMap artefacts;
  for (const ArtefactFile& file : files) {
    std::error_code ec;
    // A later entry of the same kind replaces an earlier one.
    if (fs::is_regular_file(build / file.name, ec)) artefacts[file.kind] = build / file.name;
  }
  if (!artefacts.count("elf"))
    if (auto elf = find_file_by_suffix(search_root, ".elf")) artefacts["elf"] = *elf;
  if (!image_artefact(artefacts)) {
    // ".merged.bin" is tried first because a name like "fw.merged.bin" also ends with ".bin"; only
    // the first suffix that finds a file is added.
    for (const auto& [suffix, kind] : {std::pair{".merged.bin", "merged_bin"}, {".bin", "bin"}, {".hex", "hex"}}) {
      if (auto image = find_file_by_suffix(search_root, suffix)) {
        artefacts[kind] = *image;
        break;
      }
    }
  }
  return artefacts;
}

}  // namespace zav::tools
