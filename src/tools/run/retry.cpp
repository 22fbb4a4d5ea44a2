/*
 * Classifies the failure text of external tools as passing or final, and reruns attempts after
 * fixed pauses. Each pattern is compiled once on first use and handed through checked_pattern, and
 * is_transient_failure tries the patterns in a fixed order. retry_attempts holds the one loop.
 * retry_tool_run and retry_streamed_run wrap one run in an attempt closure that keeps the last
 * result in a captured variable, because the loop itself returns only success or the attempt's
 * error.
 */
#include "tools/run/retry.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tools/crash/checked_pattern.h"

namespace zav::tools {
const re2::RE2& transient_port_pattern() {
  static const re2::RE2 pattern(
      R"((?i)could not open port|cannot open|failed to open|the port is busy|resource busy|device or resource busy|access is denied|the process cannot access the file|failed uploading|wrong boot mode|no serial data received|port .* doesn't exist|serialexception)",
      re2::RE2::Quiet);
  return checked_pattern(pattern);
}

const re2::RE2& package_manager_pattern() {
  static const re2::RE2 pattern(
      R"((?i)package-manager-ioerror|packageexception|pins_arduino\.h: no such file|tool-\S+ is not installed|platform \S+ is not installed)",
      re2::RE2::Quiet);
  return checked_pattern(pattern);
}

const re2::RE2& compile_error_pattern() {
  static const re2::RE2 pattern(R"((?i)\berror:)", re2::RE2::Quiet);
  return checked_pattern(pattern);
}

const re2::RE2& transient_io_pattern() {
  static const re2::RE2 pattern(R"((?i)invalid argument|permission denied|timed out|timeout)", re2::RE2::Quiet);
  return checked_pattern(pattern);
}

bool is_transient_failure(const std::string& failure_text) {
  // Empty text never counts as transient. A time-out from run_tool carries stderr like "Command
  // timed out after 600s: ..."; when stdout adds no "error:", it reaches the I/O pattern through
  // "timed out" and is retried.
  if (failure_text.empty()) return false;
  // The order decides: a busy port is retried even beside "error:", while a
  // compile error is final even when a time-out is mentioned too.
  if (re2::RE2::PartialMatch(failure_text, transient_port_pattern())) return true;
  if (re2::RE2::PartialMatch(failure_text, package_manager_pattern())) return true;
  if (re2::RE2::PartialMatch(failure_text, compile_error_pattern())) return false;
  return re2::RE2::PartialMatch(failure_text, transient_io_pattern());
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

ToolResult<void> retry_attempts(const Attempt& attempt, std::span<const double> pauses, const RetryNoticeSink& on_retry,
                                const TransientHook& on_transient, const SleepFn& sleep) {
  const size_t n = pauses.size();
  // The loop returns success in three cases: exit code 0, the last of n + 1 attempts, or a failure
  // that is not transient. Only an attempt's error is passed back. Where pauses is indexed, i is
  // below n, so with n = 0 the first attempt returns before n - 1 could wrap.
  for (size_t i = 0;; ++i) {
    auto outcome = attempt();
    if (!outcome) return std::move(outcome).error();
    if (outcome->code == 0 || i == n) return {};
    if (!is_transient_failure(outcome->failure_text)) return {};
    double pause = pauses[std::min(i, n - 1)];
    // next_attempt counts from 1 and includes the attempt ahead, so after the first failure with
    // two pauses the notice says attempt 2 of 3.
    if (on_retry) on_retry(RetryNotice{outcome->code, pause, i + 2, n + 1});
    if (on_transient) on_transient(outcome->failure_text);
    sleep(pause);
  }
}

ToolOutput retry_tool_run(const std::vector<std::string>& args, uint64_t time_limit_secs,
                          std::span<const double> pauses, const TransientHook& on_transient, const SleepFn& sleep) {
  // The closure never returns an error, so the discarded result is always success, and last holds
  // the output of the final attempt that ran.
  ToolOutput last;
  (void)retry_attempts(
      [&]() -> ToolResult<AttemptOutcome> {
        last = run_tool(args, time_limit_secs);
        return AttemptOutcome{last.code, combine_output(last)};
      },
      pauses, {}, on_transient, sleep);
  return last;
}

std::string transient_failure_notice(int32_t code, double pause_secs, size_t next_attempt, size_t attempts) {
  return fmt::format("[zav] transient failure (rc={}); retrying in {:.0f}s (attempt {}/{})\u2026", code, pause_secs,
                     next_attempt, attempts);
}

std::string transient_failure_notice(const RetryNotice& notice) {
  return transient_failure_notice(notice.code, notice.pause_secs, notice.next_attempt, notice.attempts);
}

ToolResult<int32_t> retry_streamed_run(const PrepareRun& prepare, const LineCallback& on_line,
                                       std::span<const double> pauses, const TransientHook& on_transient,
                                       const SleepFn& sleep) {
  // Stays 0 until a run completes. A failed preparation or start returns that error instead, so 0
  // is never reported for a run that did not happen.
  int32_t last = 0;
  auto done = retry_attempts(
      [&]() -> ToolResult<AttemptOutcome> {
        auto args = prepare();
        if (!args) return std::move(args).error();
        StreamedRun run{std::move(args).value(), {}, std::nullopt};
        auto result = run_tool_streamed(run, on_line);
        if (!result) return std::move(result).error();
        last = result->code;
        return AttemptOutcome{result->code, std::move(result->output)};
      },
      pauses, [&](const RetryNotice& notice) { on_line(transient_failure_notice(notice)); }, on_transient, sleep);
  if (!done) return std::move(done).error();
  return last;
}

}  // namespace zav::tools
