#pragma once
// Runs external tools (PlatformIO, arduino-cli, esptool, Python, ...) as child
// processes: captured under a time-limit, or with a line callback. A run never
// fails as such; what went wrong is part of its result.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config_snapshot.h"
#include "platform/process.h"

namespace zav::tools {

// The result of a captured run.
struct ToolOutput {
  std::string stdout;  // empty when the tool could not be started or waited for
  std::string stderr;  // the time-out message after a time-out; the error's text when it could not run
  int32_t code = -1;   // 124 after a time-out; -1 when it could not be started or waited for
  bool success = false;
};

// Where a build found its back end's tool missing: the check before a
// compile, the check before a flash, or a step about to run it.
enum class MissingToolFound { before_compile, before_flash, at_step };

// Why an external tool could not be run.
class ToolError {
 public:
  enum class Kind { ExecutableNotFound, TimedOut, Message, Io, MissingBoard, BuildToolMissing };

  static ToolError executable_not_found(std::string tool) { return {Kind::ExecutableNotFound, std::move(tool)}; }
  static ToolError timed_out(std::string text) { return {Kind::TimedOut, std::move(text)}; }
  static ToolError message(std::string text) { return {Kind::Message, std::move(text)}; }
  // `system_text` is the system error's own text.
  static ToolError io(std::string system_text) { return {Kind::Io, std::move(system_text)}; }
  // A build with no board named or configured.
  static ToolError missing_board() { return {Kind::MissingBoard, {}}; }
  // The back end's build tool is not installed.
  static ToolError build_tool_missing(BuildBackendKind backend, MissingToolFound found) {
    ToolError error(Kind::BuildToolMissing, {});
    error.backend_ = backend;
    error.found_ = found;
    return error;
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // Of a missing build tool.
  BuildBackendKind backend() const { return backend_; }
  MissingToolFound found() const { return found_; }
  // "Executable not found: {}", "Command timed out: {}", "{}" or "IO error: {}".
  // A missing board or build tool has no text here: the caller phrases it.
  std::string to_string() const;
  Error to_error() const { return Error(to_string()); }

 private:
  ToolError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  BuildBackendKind backend_ = BuildBackendKind::platformio;
  MissingToolFound found_ = MissingToolFound::at_step;
  std::string detail_;
};

// A value, or the ToolError that kept it from being made.
template <class T>
using ToolResult = Result<T, ToolError>;

// The time-limit of runs that may take as long as they need.
inline constexpr uint64_t NO_TIME_LIMIT = std::numeric_limits<uint64_t>::max();

// The time-limit of a quick probe of an installed tool ("--version" and the
// like), so that a tool that hangs cannot hang the report that asked:
// ZAV_PROBE_TIME_LIMIT_SECS when it is a whole number above 0, else 20 s.
uint64_t probe_time_limit_secs();

// Runs `args` (the tool first: a bare name looked up on PATH, or a path) with
// standard output and standard error collected. At `time_limit_secs` the tool
// and everything it started are killed and the run ends with code 124 and
// "Command timed out after {}s: {}". A limit of 4,294,968 s or more is no limit.
// `child_stdin` empty gives the tool the null device to read (installers that
// must never stop at a prompt).
ToolOutput run_tool(const std::vector<std::string>& args, uint64_t time_limit_secs,
                    platform::ChildStdin child_stdin = platform::ChildStdin::inherit);

// The record of one streamed run; build a fresh one for every run.
struct StreamedRun {
  std::vector<std::string> args;  // the tool first
  std::string stderr;             // filled in by the run
  std::optional<int32_t> code;    // filled in by the run
};

struct StreamedResult {
  int32_t code = 0;
  std::string output;
};

using LineCallback = std::function<void(const std::string& line)>;
// Hears notices meant for the user, one line each.
using NoticeSink = std::function<void(const std::string& line)>;

// Runs `run.args` without a time-limit. When the tool has ended, every line of
// its standard output goes to `on_line`, then every line of its standard error
// (when that holds more than white space). Gives the exit code and the output,
// or why the tool could not be started or waited for (no line is sent then).
ToolResult<StreamedResult> run_tool_streamed(StreamedRun& run, const LineCallback& on_line);

// Reads a pipe to its end. Bytes that are not UTF-8 are kept, each bad
// sequence replaced by U+FFFD, so that no compiler message is ever lost.
std::string read_pipe_to_string(platform::PipeReader pipe);

// Standard output and standard error, each trimmed, the non-empty ones joined by "\n".
std::string combine_output(const ToolOutput& output);

// Keeps the lines that contain "error:" (lower case, anywhere in the line).
bool keep_error_lines(const std::string& line);
// The lines of `text` that `keep_error_lines` keeps, in order.
std::vector<std::string> error_lines(const std::string& text);

// Splits at line feeds, dropping each line feed and a carriage return right
// before it; there is no line after a final line feed.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace zav::tools
