#pragma once
// Files that serve as locks: created only when no file of that name exists.

#include <filesystem>
#include <string>

#include "base/error.h"

namespace zav::platform {

enum class CreateNew { created, exists };

// Creates `path` (owner read and write only) and writes `text` into it, unless
// something already exists at that name, a dangling link included. A failed
// write leaves the created file in place. The error is the system's text.
Result<CreateNew> create_new_file(const std::filesystem::path& path, const std::string& text);

}  // namespace zav::platform
