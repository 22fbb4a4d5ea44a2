#pragma once
// A folder that the real `zav` finds read-only while the test itself still
// writes it. The child runs in a private user namespace: there the folder is
// a read-only bind mount, or no user is mapped, so that even root is held to
// the folder's mode. Both need user namespaces, which not every machine
// allows.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/zav_bench.h"

namespace zav::test {

enum class ReadOnlyFolder {
  mounted_read_only,  // writes fail with EROFS
  not_writable,       // mode 0555 for the run: creating a file fails with EACCES
};

// Why no such folder can be made here; nullopt when both kinds can.
std::optional<std::string> read_only_folders_unavailable();

// `zav args` as `bench.run` runs it, with `folder` read-only for it.
ProcessResult run_with_read_only_folder(const ZavBench& bench, ReadOnlyFolder kind,
                                        const std::filesystem::path& folder, const std::vector<std::string>& args);

}  // namespace zav::test
