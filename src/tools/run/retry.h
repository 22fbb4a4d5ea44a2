#pragma once
// Tells passing failures of external tools (a busy port, a broken package
// download, an I/O hiccup) from real ones (a compile error), and runs a tool
// again after fixed pauses when its failure was of the passing kind.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tools/run/runner.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace zav::tools {

// Pauses between attempts, in seconds; attempts = pauses + 1.
inline constexpr std::array<double, 2> COMPILE_RETRY_PAUSES{1.0, 3.0};
inline constexpr std::array<double, 2> UPLOAD_RETRY_PAUSES{2.0, 4.0};
// Time-limits of one captured attempt, in seconds.
inline constexpr uint64_t COMPILE_TIME_LIMIT_SECS = 600;
inline constexpr uint64_t UPLOAD_TIME_LIMIT_SECS = 180;

// The classifier's patterns, compiled once per process on first use and then
// shared read-only. `package_manager_pattern` also triggers the PlatformIO
// package repair.
const re2::RE2& transient_port_pattern();
const re2::RE2& package_manager_pattern();
const re2::RE2& compile_error_pattern();
const re2::RE2& transient_io_pattern();

// True when `failure_text` (a tool's combined output, or a serial operation's
// message) describes a failure that may go away by itself.
bool is_transient_failure(const std::string& failure_text);

// Runs between a transient failure and the pause, with the failure text.
using TransientHook = std::function<void(const std::string& failure_text)>;
// Pauses for the given number of seconds; tests pass their own.
using SleepFn = std::function<void(double seconds)>;
void sleep_seconds(double seconds);

// One attempt's exit code and the text its failure is judged by.
struct AttemptOutcome {
  int32_t code = 0;
  std::string failure_text;
};
// Runs one attempt afresh; an error (a run that could not be prepared or
// started) ends the retries at once.
using Attempt = std::function<ToolResult<AttemptOutcome>()>;

// A passing failure about to be retried: the failed attempt's exit code, the
// pause ahead and which attempt of how many comes next.
struct RetryNotice {
  int32_t code = 0;
  double pause_secs = 0;
  size_t next_attempt = 0;
  size_t attempts = 0;
};
using RetryNoticeSink = std::function<void(const RetryNotice& notice)>;

// The retry loop of every tool run: runs `attempt`, and again after each pause
// while it fails in a passing way; before each pause the notice goes to
// `on_retry`, then the hook runs.
ToolResult<void> retry_attempts(const Attempt& attempt, std::span<const double> pauses,
                                const RetryNoticeSink& on_retry = {}, const TransientHook& on_transient = {},
                                const SleepFn& sleep = sleep_seconds);

// Runs `args` through `run_tool` (the limit applies to each attempt) and again
// after each pause while the failure is transient. Gives the last attempt's output.
ToolOutput retry_tool_run(const std::vector<std::string>& args, uint64_t time_limit_secs,
                          std::span<const double> pauses, const TransientHook& on_transient = {},
                          const SleepFn& sleep = sleep_seconds);

// "[zav] transient failure (rc={}); retrying in {}s (attempt {}/{})…"
std::string transient_failure_notice(int32_t code, double pause_secs, size_t next_attempt, size_t attempts);
std::string transient_failure_notice(const RetryNotice& notice);

// Prepares one streamed attempt afresh: its argument list, or why it cannot run.
using PrepareRun = std::function<ToolResult<std::vector<std::string>>()>;

// The streamed counterpart of `retry_tool_run`: each attempt is prepared and run
// through `run_tool_streamed` with `on_line`; before each pause the notice goes
// to `on_line`, then the hook runs. Gives the exit code of the last attempt, or
// the error of a preparation or start that failed (no line is sent for it).
ToolResult<int32_t> retry_streamed_run(const PrepareRun& prepare, const LineCallback& on_line,
                                       std::span<const double> pauses, const TransientHook& on_transient = {},
                                       const SleepFn& sleep = sleep_seconds);

}  // namespace zav::tools
