// The retried steps of a build, captured or streamed.
#include "tools/build/build_steps.h"

namespace zav::tools {

namespace {

// The hook between a passing failure and its pause: the caller's, then the back end's.
TransientHook transient_hook(const BuildBackend& backend, const std::string& board, const BuildProgress& progress) {
  // The back end is captured by reference, which is safe to hold because back ends are static;
  // board and progress are copied. The caller's transient callback hears the failure before the
  // back end attempts its own repair.
  return [&backend, board, progress](const std::string& failure) {
    if (progress.transient) progress.transient(failure);
    backend.after_transient_failure(failure, board, progress.notice);
  };
}

}  // namespace

ToolResult<StepRun> run_build_step(const BuildBackend& backend, BuildStep step, RunMode mode, const BuildTarget& target,
                                   const BuildProgress& progress, const SleepFn& sleep) {
  const bool upload = step == BuildStep::upload;
  // Uploads use the upload pause list; both compile steps use the compile list.
  std::span<const double> pauses = upload ? std::span<const double>(UPLOAD_RETRY_PAUSES)
                                          : std::span<const double>(COMPILE_RETRY_PAUSES);
  const TransientHook hook = transient_hook(backend, target.board, progress);
  // Each attempt calls prepare again, so the step's files are rewritten before every run.
  auto prepare = [&] { return backend.prepare(step, mode, target); };

  if (mode == RunMode::streamed) {
    LineCallback on_line = [&](const std::string& line) {
      if (progress.line) progress.line(line);
    };
    // Streamed runs have no time-limit, and their lines have already gone to the progress, so only
    // the last attempt's exit code comes back.
    auto code = retry_streamed_run(prepare, on_line, pauses, hook, sleep);
    if (!code) return std::move(code).error();
    return StepRun{*code, {}};
  }

  const uint64_t limit = upload ? UPLOAD_TIME_LIMIT_SECS : COMPILE_TIME_LIMIT_SECS;
  // Every attempt overwrites this value, so after the retries it holds the last run's exit code
  // and its combined output.
  StepRun last;
  auto done = retry_attempts(
      [&]() -> ToolResult<AttemptOutcome> {
        auto args = prepare();
        if (!args) return std::move(args).error();
        ToolOutput output = run_tool(*args, limit);
        last = StepRun{output.code, combine_output(output)};
        return AttemptOutcome{last.code, last.output};
      },
      pauses,
      [&](const RetryNotice& notice) {
        // Retry notices reach the same line callback that a streamed run writes to.
        if (progress.line) progress.line(transient_failure_notice(notice));
      },
      hook, sleep);
  // An error here means an attempt could not be prepared or started; a failing exit code is still
  // returned in `last`.
  if (!done) return std::move(done).error();
  return last;
}

}  // namespace zav::tools
