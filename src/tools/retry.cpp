/*
 * Decides whether a failed external tool run is worth repeating, and repeats it. Four
 * case-insensitive patterns, each built once on first use, are tried by is_transient_failure in a
 * fixed order. Both retry loops run a fresh attempt and stop on success, on a failure that is not
 * transient, or once every pause is used; otherwise they sleep for the next pause. The streamed
 * loop also writes a notice line before each pause, and turns a failed preparation into an ERROR
 * line with code -1.
 */
#include "tools/retry.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zav::tools {
namespace {

// The pattern texts are constants; one that does not compile is a defect of
// the program, found by the first classification that needs it.
const re2::RE2& compile_once(const re2::RE2& pattern) {
  // With RE2::Quiet a bad pattern logs nothing when it is built, so this check is its only report;
  // the process ends rather than classify text with a broken pattern.
  if (!pattern.ok()) {
    std::fprintf(stderr, "internal error: bad pattern %s: %s\n", pattern.pattern().c_str(), pattern.error().c_str());
    std::abort();
  }
  return pattern;
}

}  // namespace

const re2::RE2& transient_port_pattern() {
  // The function-local static is initialised once, thread-safely, and every later call reuses the
  // compiled pattern.
  static const re2::RE2 pattern(
      R"((?i)could not open port|cannot open|failed to open|the port is busy|resource busy|device or resource busy|access is denied|the process cannot access the file|failed uploading|wrong boot mode|no serial data received|port .* doesn't exist|serialexception)",
      re2::RE2::Quiet);
  return compile_once(pattern);
}

const re2::RE2& package_manager_pattern() {
  static const re2::RE2 pattern(
      R"((?i)package-manager-ioerror|packageexception|pins_arduino\.h: no such file|tool-\S+ is not installed|platform \S+ is not installed)",
      re2::RE2::Quiet);
  return compile_once(pattern);
}

const re2::RE2& compile_error_pattern() {
  static const re2::RE2 pattern(R"((?i)\berror:)", re2::RE2::Quiet);
  return compile_once(pattern);
}

const re2::RE2& transient_io_pattern() {
  static const re2::RE2 pattern(R"((?i)invalid argument|permission denied|timed out|timeout)", re2::RE2::Quiet);
  return compile_once(pattern);
}

bool is_transient_failure(const std::string& failure_text) {
  // Empty text, as from a failed tool that printed nothing, is never transient.
  if (failure_text.empty()) return false;
  // The order decides: a busy port is retried even beside "error:", while a
  // compile error is final even when a time-out is mentioned too.
  if (re2::RE2::PartialMatch(failure_text, transient_port_pattern())) return true;
  if (re2::RE2::PartialMatch(failure_text, package_manager_pattern())) return true;
  if (re2::RE2::PartialMatch(failure_text, compile_error_pattern())) return false;
  return re2::RE2::PartialMatch(failure_text, transient_io_pattern());
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

ToolOutput retry_tool_run(const std::vector<std::string>& args, uint64_t time_limit_secs,
                          std::span<const double> pauses, const TransientHook& on_transient, const SleepFn& sleep) {
  const size_t n = pauses.size();
  // With n pauses there are at most n + 1 attempts. For pauses {1.0, 3.0}, a run that keeps
  // failing transiently sleeps 1 s, then 3 s, and the third result is returned whatever it says.
  // When n is 0, the first attempt returns before pauses is indexed, so n - 1 never wraps.
  for (size_t attempt = 0;; ++attempt) {
    ToolOutput output = run_tool(args, time_limit_secs);
    if (attempt == n || output.code == 0) return output;
    std::string failure = combine_output(output);
    if (!is_transient_failure(failure)) return output;
    if (on_transient) on_transient(failure);
    sleep(pauses[std::min(attempt, n - 1)]);
  }
}

std::string transient_failure_notice(int32_t code, double pause_secs, size_t next_attempt, size_t attempts) {
  return fmt::format("[zav] transient failure (rc={}); retrying in {:.0f}s (attempt {}/{})\u2026", code, pause_secs,
                     next_attempt, attempts);
}

int32_t retry_streamed_run(const PrepareRun& prepare, const LineCallback& on_line, std::span<const double> pauses,
                           const TransientHook& on_transient, const SleepFn& sleep) {
  const size_t n = pauses.size();
  for (size_t attempt = 0;; ++attempt) {
    auto prepared = prepare();
    if (auto* error = std::get_if<ToolError>(&prepared)) {
      on_line("ERROR: " + error->to_string());
      return -1;
    }
    StreamedRun run{std::get<std::vector<std::string>>(std::move(prepared)), {}, std::nullopt};
    StreamedResult result = run_tool_streamed(run, on_line);
    if (result.code == 0 || attempt == n) return result.code;
    if (!is_transient_failure(result.output)) return result.code;
    double pause = pauses[std::min(attempt, n - 1)];
    // The notice names the attempt about to run, so after the first failure with two pauses it
    // reads attempt 2/3.
    on_line(transient_failure_notice(result.code, pause, attempt + 2, n + 1));
    if (on_transient) on_transient(result.output);
    sleep(pause);
  }
}

}  // namespace zav::tools
