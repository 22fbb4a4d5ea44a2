#pragma once
// One step of a build (a compile or an upload) run through a back end, with
// retries after passing failures. Whether the run is captured under a
// time-limit or streamed line by line is the caller's choice; the steps, their
// preparation and their retries are the same either way.

#include <functional>

#include "tools/build/build_backend.h"
#include "tools/run/retry.h"
#include "tools/run/runner.h"

namespace zav::tools {

// What a build reports while it runs. Every member may be left empty.
struct BuildProgress {
  LineCallback line;                        // each line of a streamed run, and the notice before a retry
  NoticeSink notice;                        // notices beside the runs (a package being repaired)
  TransientHook transient;                  // a passing failure's text, before the back end's own repair
  std::function<void(BuildStep)> started;   // a step begins
};

// The last attempt of a step: its exit code and, for a captured run, its two
// streams trimmed and joined (a streamed run's lines went to the progress).
struct StepRun {
  int32_t code = 0;
  std::string output;
};

// Time-limits and pauses: compiles 600 s, pauses 1 s and 3 s; uploads 180 s,
// pauses 2 s and 4 s; streamed runs have no time-limit. Each attempt is
// prepared afresh. The error is what kept an attempt from being prepared or
// started; a run that failed is a StepRun with its exit code.
ToolResult<StepRun> run_build_step(const BuildBackend& backend, BuildStep step, RunMode mode, const BuildTarget& target,
                                   const BuildProgress& progress = {}, const SleepFn& sleep = sleep_seconds);

}  // namespace zav::tools
