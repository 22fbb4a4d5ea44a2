/*
 * Points this process's environment at the bench: every bench variable is set, then six variables
 * the bench never sets are removed, so values inherited from outside cannot reach a test.
 */
#include "support/tool_sandbox.h"

namespace zav::test {

ToolSandbox::ToolSandbox() {
  for (const auto& [name, value] : bench.env) set_env(name, value);
  for (const char* name : {"XDG_DATA_HOME", "ZAV_BUILD_BACKEND", "ZAV_FAKE_DIR", kFakeStandInBuilds, "ZAV_SDK_C_SRC",
                           "LOCALAPPDATA"})
    set_env(name, std::nullopt);
}

void ToolSandbox::set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    env_.set(name, *value);
  else
    env_.unset(name);
}

}  // namespace zav::test
