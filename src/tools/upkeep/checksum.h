#pragma once
// SHA-256 of files and the published checksum lists that sit beside releases
// (lines "<sha256>  <file name>", as sha256sum writes them).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zav::tools {

// Lower-case hexadecimal SHA-256 of a file's bytes.
Result<std::string> sha256_hex_of_file(const std::filesystem::path& file);

// The lower-cased checksum listed for `file_name`, or none. A '*' before the
// name (sha256sum's binary mark) is allowed.
std::optional<std::string> published_sha256(std::string_view checksum_list, std::string_view file_name);

}  // namespace zav::tools
