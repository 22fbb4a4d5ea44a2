/*
 * Starts external tools with piped output and collects what they print. run_tool drains stdout and
 * stderr on a thread each while it waits under a time limit, and kills the process group on a
 * time-out or when descendants hold the pipes past the limit. A tool that could not be run yields
 * code -1. run_tool_streamed reads stdout on the calling thread with no limit, and hands lines to
 * the callback only after the tool is reaped.
 */
#include "tools/run/runner.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "base/unicode_trim.h"
#include "base/utf8.h"
#include "platform/environment.h"

namespace zav::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Limits of 4,294,968 s and more exceed the longest finite wait the tools were
// ever given (4,294,967,295 ms) and mean "no limit".
constexpr uint64_t kEndlessLimitSecs = 4'294'968;

// Whole seconds become milliseconds: 4,294,967 s gives a finite 4,294,967,000 ms, while one second
// more gives no limit, so the multiplication stays far from overflow.
std::optional<std::chrono::milliseconds> wait_limit(uint64_t secs) {
  if (secs >= kEndlessLimitSecs) return std::nullopt;
  return std::chrono::milliseconds(static_cast<int64_t>(secs) * 1000);
}

ToolResult<platform::PipedChild> start_tool(const std::vector<std::string>& args,
                                            platform::ChildStdin child_stdin = platform::ChildStdin::inherit) {
  if (args.empty()) return ToolError::executable_not_found("");
  auto program = platform::find_executable(args.front());
  if (!program) return ToolError::executable_not_found(args.front());
  auto child = platform::start_piped(*program, args, child_stdin);
  if (!child) return ToolError::io(child.error().message());
  return std::move(child).value();
}

// Code -1 marks a tool that never ran or whose end could not be observed; the error text goes
// where the tool's stderr would be.
ToolOutput failed_run(const ToolError& error) {
  ToolOutput out;
  out.stderr = error.to_string();
  out.code = -1;
  out.success = false;
  return out;
}

// Drains one pipe on a thread of its own, so that a tool writing much to both
// streams never blocks on a full pipe.
class PipeDrain {
 public:
  // Throws std::system_error when no thread can be created.
  explicit PipeDrain(platform::PipeReader pipe) {
    std::promise<std::string> promise;
    text_ = promise.get_future();
    // Any exception from the read is stored in the future instead of escaping the thread, where it
    // would end the process.
    thread_ = std::thread([pipe = std::move(pipe), promise = std::move(promise)]() mutable {
      try {
        promise.set_value(read_pipe_to_string(std::move(pipe)));
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
  }
  PipeDrain(const PipeDrain&) = delete;
  PipeDrain& operator=(const PipeDrain&) = delete;
  ~PipeDrain() {
    if (thread_.joinable()) thread_.join();
  }

  // True when the pipe reached its end before `deadline`.
  bool finished_by(Clock::time_point deadline) const { return text_.wait_until(deadline) == std::future_status::ready; }

  // The text read; empty when the reader ended abnormally.
  std::string take() {
    thread_.join();
    try {
      return text_.get();
    } catch (...) {
      return {};
    }
  }

  // Leaves the reader to end by itself when the pipe closes.
  void abandon() { thread_.detach(); }

 private:
  std::future<std::string> text_;
  std::thread thread_;
};

std::string finish_line(std::string_view raw) {
  // One trailing carriage return is dropped, so CRLF output yields the same lines as LF.
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return to_utf8_lossy(raw);
}

// Standard output of a streamed run, line by line through an 8 KiB buffer.
std::vector<std::string> read_lines(platform::PipeReader pipe) {
  std::vector<std::string> lines;
  std::string pending;
  char buffer[8192];
  for (;;) {
    auto n = pipe.read(buffer, sizeof buffer);
    // A read error ends the stream just like end of file, and the buffered tail is still emitted.
    if (!n || *n == 0) break;
    size_t scan_from = pending.size();
    pending.append(buffer, *n);
    size_t line_start = 0;
    // Scanning resumes where the last search stopped, so bytes already known to hold no newline
    // are not searched again. A line split across reads, such as "ab" then "c" plus a newline,
    // becomes the single line "abc".
    for (size_t nl; (nl = pending.find('\n', scan_from)) != std::string::npos; scan_from = line_start) {
      lines.push_back(finish_line(std::string_view(pending).substr(line_start, nl - line_start)));
      line_start = nl + 1;
    }
    pending.erase(0, line_start);
  }
  if (!pending.empty()) lines.push_back(finish_line(pending));
  pipe.close();
  return lines;
}

std::string join_lines(const std::vector<std::string>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '\n';
    out += pieces[i];
  }
  return out;
}

}  // namespace

std::string ToolError::to_string() const {
  switch (kind_) {
    case Kind::ExecutableNotFound: return "Executable not found: " + detail_;
    case Kind::TimedOut: return "Command timed out: " + detail_;
    case Kind::Message: return detail_;
    case Kind::Io: return "IO error: " + detail_;
    case Kind::MissingBoard:
    case Kind::BuildToolMissing: break;
  }
  return detail_;
}

std::string read_pipe_to_string(platform::PipeReader pipe) { return to_utf8_lossy(pipe.read_to_end()); }

uint64_t probe_time_limit_secs() {
  constexpr uint64_t kDefault = 20;
  auto text = platform::env_var("ZAV_PROBE_TIME_LIMIT_SECS");
  if (!text) return kDefault;
  std::string_view trimmed = trim_unicode_whitespace(*text);
  uint64_t secs = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), secs);
  // Only a whole nonzero decimal counts after trimming. " 45 " gives 45, while "45s", "0", "+45"
  // or a value beyond uint64_t all fall back to 20.
  if (ec != std::errc() || end != trimmed.data() + trimmed.size() || secs == 0) return kDefault;
  return secs;
}

ToolOutput run_tool(const std::vector<std::string>& args, uint64_t time_limit_secs,
                    platform::ChildStdin child_stdin) {
  auto started = start_tool(args, child_stdin);
  if (!started) return failed_run(started.error());
  platform::PipedChild child = std::move(started).value();

  // Both drains start before the wait, so a tool that prints a lot cannot stall on a full pipe. If
  // a thread cannot be created, the child is killed and reaped so no process is left running.
  std::optional<PipeDrain> out, err;
  try {
    out.emplace(child.take_stdout());
    err.emplace(child.take_stderr());
  } catch (const std::system_error& e) {
    child.kill_group();
    (void)child.reap();
    return failed_run(ToolError::io(e.code().message()));
  }

  auto limit = wait_limit(time_limit_secs);
  auto wait_start = Clock::now();
  auto waited = child.wait_for_exit(limit);
  // When the wait itself fails, the drains are detached, because joining them could block for as
  // long as some process keeps the pipes open.
  if (!waited) {
    out->abandon();
    err->abandon();
    return failed_run(ToolError::io(waited.error().message()));
  }

  // On a time-out the whole group is killed, so the pipes close and take() can return. stdout is
  // kept, and stderr is replaced by the time-out message.
  if (*waited == platform::ExitWait::StillRunning) {
    child.kill_group();
    (void)child.reap();
    ToolOutput result;
    result.stdout = out->take();
    (void)err->take();
    result.stderr = fmt::format("Command timed out after {}s: {}", time_limit_secs, args.front());
    result.code = 124;
    result.success = false;
    return result;
  }

  // The tool has ended, but a program it started may still hold the pipes;
  // the limit applies to that program too.
  if (limit) {
    // The deadline counts from the start of the wait, so the tool and its descendants share one
    // limit. With 600 s and a tool that exits after 590 s, a child still holding the pipes gets 10
    // s more.
    auto deadline = wait_start + *limit;
    if (!out->finished_by(deadline) || !err->finished_by(deadline)) child.kill_group();
  }
  ToolOutput result;
  result.stdout = out->take();
  result.stderr = err->take();
  auto code = child.reap();
  // A failed reap discards the captured output and reports only the error.
  if (!code) return failed_run(ToolError::io(code.error().message()));
  result.code = *code;
  result.success = result.code == 0;
  return result;
}

ToolResult<StreamedResult> run_tool_streamed(StreamedRun& run, const LineCallback& on_line) {
  auto started = start_tool(run.args);
  if (!started) return std::move(started).error();
  platform::PipedChild child = std::move(started).value();

  std::optional<PipeDrain> err;
  try {
    err.emplace(child.take_stderr());
  } catch (const std::system_error& e) {
    child.kill_group();
    (void)child.reap();
    return ToolError::io(e.code().message());
  }

  // This read blocks until every writer closes stdout, while stderr drains on its own thread;
  // on_line sees nothing until the process has been reaped.
  std::vector<std::string> lines = read_lines(child.take_stdout());
  auto code = child.reap();
  if (!code) {
    err->abandon();
    return ToolError::io(code.error().message());
  }
  run.stderr = err->take();
  run.code = *code;

  for (const auto& line : lines) on_line(line);
  // Blank stderr is left out. Otherwise on_line gets it line by line, while the returned output
  // gains it as one piece after the stdout lines.
  if (!is_blank(run.stderr)) {
    for (const auto& line : split_lines(run.stderr)) on_line(line);
    lines.push_back(run.stderr);
  }
  return StreamedResult{*code, join_lines(lines)};
}

std::string combine_output(const ToolOutput& output) {
  std::vector<std::string> pieces;
  // Each stream is trimmed and an empty one dropped, so a whitespace-only stdout and a stderr of
  // "boom" plus a newline combine to just "boom".
  for (const std::string* stream : {&output.stdout, &output.stderr}) {
    auto trimmed = trim_unicode_whitespace(*stream);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
  }
  return join_lines(pieces);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final newline adds no empty line and empty text gives none, but inner blank lines are kept:
  // a, newline, newline, b gives three lines with an empty middle one.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// This is a plain, case-sensitive substring test, unlike the case-insensitive, word-bounded
// compile_error_pattern.
bool keep_error_lines(const std::string& line) { return line.find("error:") != std::string::npos; }

std::vector<std::string> error_lines(const std::string& text) {
  std::vector<std::string> kept;
  for (auto& line : split_lines(text))
    if (keep_error_lines(line)) kept.push_back(std::move(line));
  return kept;
}

}  // namespace zav::tools
