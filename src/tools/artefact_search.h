#pragma once
// Finds a build artefact (an ELF file, a firmware image) below a build folder
// whose exact layout the caller does not know in advance.

#include <filesystem>
#include <optional>
#include <string_view>

namespace zav::tools {

// The first file below `root` whose name ends with `suffix` (byte-exact, case
// sensitive). The walk is depth-first with a stack: the files of a folder are
// tested before any of its subfolders, and the subfolder listed last is
// searched first. Links are followed; every error met is passed over.
std::optional<std::filesystem::path> find_file_by_suffix(const std::filesystem::path& root,
                                                         std::string_view suffix);

}  // namespace zav::tools
