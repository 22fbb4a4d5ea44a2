#pragma once
// Release versions: "major.minor.patch" and which of two is newer.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zav::tools {

using VersionTriple = std::array<uint64_t, 3>;

// Blanks trimmed, every leading lower-case "v" dropped, then exactly three
// unsigned decimal parts (a leading "+" allowed); none otherwise.
std::optional<VersionTriple> parse_semver(std::string_view text);

// Both parse and `candidate` is greater than `base`.
bool is_newer(std::string_view candidate, std::string_view base);

}  // namespace zav::tools
