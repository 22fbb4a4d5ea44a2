#pragma once
// The flash command's two streamed steps. Each attempt asks for the active
// back end afresh, prepares its run, hands every output line to `on_line` and,
// after a transient failure, hands over the retry notice, runs the hook and
// pauses before the next attempt. No time-limit: the user watches the lines.

#include <filesystem>
#include <span>
#include <string>

#include "tools/retry.h"
#include "tools/runner.h"

namespace zav::tools {

// The exit code of the last attempt, or -1 when a run could not be prepared
// (its "ERROR: …" line has then gone to `on_line`).
int32_t compile_with_progress(const std::filesystem::path& sketch, const std::string& board, const LineCallback& on_line,
                              std::span<const double> pauses, const TransientHook& on_transient = {},
                              const SleepFn& sleep = sleep_seconds);

int32_t upload_with_progress(const std::filesystem::path& sketch, const std::string& board, const std::string& port,
                             const LineCallback& on_line, std::span<const double> pauses,
                             const TransientHook& on_transient = {}, const SleepFn& sleep = sleep_seconds);

}  // namespace zav::tools
