#pragma once
// Finds a build artefact (an ELF file, a firmware image) below a build folder
// whose exact layout the caller does not know in advance.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace zav::tools {

// Calls `visit` with every file below `root` until it returns false. The walk
// is depth-first with a stack: the files of a folder are given before any of
// its subfolders, and the subfolder listed last is searched first. Links are
// followed, yet each folder is searched once however many links lead to it,
// so links that loop end the walk all the same. Every error met is passed over.
void for_each_file_below(const std::filesystem::path& root,
                         const std::function<bool(const std::filesystem::path& file)>& visit);

// The first file below `root`, in the order above, whose name ends with
// `suffix` (byte-exact, case sensitive).
std::optional<std::filesystem::path> find_file_by_suffix(const std::filesystem::path& root,
                                                         std::string_view suffix);

}  // namespace zav::tools
