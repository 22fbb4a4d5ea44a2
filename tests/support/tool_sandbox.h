#pragma once
// In-process tests of the build mechanisms: this process's environment pointed
// at a ZavBench (private HOME, TMPDIR, state folder, bin folder first on PATH),
// restored when the sandbox ends.

#include <optional>
#include <string>

#include "support/fake_tools.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav::test {

class ToolSandbox {
 public:
  ToolSandbox();
  ToolSandbox(const ToolSandbox&) = delete;
  ToolSandbox& operator=(const ToolSandbox&) = delete;

  ZavBench bench;
  // Sets (or, with nullopt, removes) a variable of this process until the sandbox ends.
  void set_env(const std::string& name, const std::optional<std::string>& value);

 private:
  ScopedEnv env_;
};

}  // namespace zav::test
