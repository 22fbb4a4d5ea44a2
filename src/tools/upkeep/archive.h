#pragma once
// Reading downloaded archives through libarchive: ZIP (stored, deflate, bzip2,
// xz and Zstandard entries) and gzip-compressed tar. Extraction never writes
// outside its target folder: absolute entry paths, entries that climb with "..",
// links that lead out of the folder and writes through links are refused.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace zav::tools {

enum class ArchiveFormat { zip, tar_gz };

// Unpacks every entry of the archive below `dest` (which must exist), replacing
// files already there. Errors carry the reader's or the system's text.
Status extract_archive(std::string_view archive_bytes, ArchiveFormat format, const std::filesystem::path& dest);

// Copies the content of the first file entry, in archive order, whose name ends
// with `name_suffix` into `dest_file` (replaced whole, given `mode`). Gives false
// when the archive holds no such entry.
Result<bool> extract_first_file_ending_with(const std::filesystem::path& archive_file, ArchiveFormat format,
                                            std::string_view name_suffix, const std::filesystem::path& dest_file,
                                            std::filesystem::perms mode);

}  // namespace zav::tools
