#pragma once
// Process environment. Values that are not valid UTF-8 count as unset, as the
// program treats every variable as text.

#include <optional>
#include <string>
#include <string_view>

namespace zav::platform {

std::optional<std::string> env_var(const std::string& name);
// The same value without a copy: a view into the environment, good until the
// environment next changes.
std::optional<std::string_view> env_var_view(const std::string& name);
// Whether the variable holds exactly `bytes` (absent: nullopt), unchecked and
// without a copy: for telling cheaply whether it changed.
bool env_var_is(const char* name, const std::optional<std::string>& bytes);
void set_env_var(const std::string& name, const std::string& value);
void unset_env_var(const std::string& name);

}  // namespace zav::platform
