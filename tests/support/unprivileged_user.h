#pragma once
// The real `zav` run as an ordinary user. The tests run as root, whom no file
// mode refuses: what the system refuses a user is met only this way.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/zav_bench.h"

namespace zav::test {

// "nobody": it owns nothing, so only what a test hands it is its own.
inline constexpr ChildUser kUnprivilegedUser{65534, 65534};

// Why no child can run as that user here; nullopt when one can.
std::optional<std::string> unprivileged_user_unavailable();

// Makes the bench's folders (home, TMPDIR, state, bin) and all they hold the
// user's own, links themselves and not what they point to, and lets the user
// pass through the bench's root. What a test puts there afterwards is root's.
void hand_to_unprivileged_user(const ZavBench& bench);

// `zav args` as `bench.run` runs it, as the user. The program is run from the
// bench's root, since the user may not reach the build's folder.
ProcessResult run_as_unprivileged_user(const ZavBench& bench, const std::vector<std::string>& args);

}  // namespace zav::test
