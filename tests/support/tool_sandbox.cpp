#include "support/tool_sandbox.h"

#include <cstdlib>

namespace zav::test {

ToolSandbox::ToolSandbox() {
  for (const auto& [name, value] : bench.env) set_env(name, value);
  for (const char* name : {"XDG_DATA_HOME", "ZAV_BUILD_BACKEND", "ZAV_FAKE_DIR", "ZAV_SDK_C_SRC", "LOCALAPPDATA"})
    set_env(name, std::nullopt);
}

ToolSandbox::~ToolSandbox() {
  for (const auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

void ToolSandbox::set_env(const std::string& name, const std::optional<std::string>& value) {
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace zav::test
