#pragma once
// Environment switches, read at the moment of use, trimmed and compared in
// ASCII lower case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zav {

// On for "1", "on", "yes", "true"; off for anything else or unset.
bool env_switch_on(const std::string& name);

// true for "1","on","yes","true"; false for "0","off","no","false"; nullopt otherwise
// (the caller then defers to the configuration).
std::optional<bool> env_tristate(const std::string& name);

// A positive whole number ("+" allowed, blanks trimmed); nullopt when unset,
// unreadable, out of range or zero.
std::optional<uint64_t> env_positive_u64(const std::string& name);

}  // namespace zav
