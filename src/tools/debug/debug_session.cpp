// Starting and ending a debug session, and the MI exchange with GDB.
#include "tools/debug/debug_session.h"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/unicode_trim.h"
#include "platform/bound_child.h"
#include "platform/tcp.h"

namespace zav::tools {
namespace fs = std::filesystem;
using namespace std::chrono;

// OpenOCD's output, drained by two reader threads: what it printed while its
// GDB server came up, for the failure texts.
// Only its latest part is kept, and nothing once the server is up: OpenOCD
// goes on printing for the whole session (a target that drops out is reported
// many times a second), and nothing reads the log any more.
struct OpenOcdLog {
  // Appends trim the text only once it passes twice this size and cut it back to the last kKept
  // bytes. Most appends therefore cost no erase, and the text stays between kKept and 2 × kKept
  // bytes after the first trim.
  static constexpr size_t kKept = 64 * 1024;
  std::mutex mutex;
  std::string text;
  bool done = false;
  void append(const char* bytes, size_t count) {
    std::lock_guard lock(mutex);
    // After close() the reader threads go on draining OpenOCD's pipes, but what they read is
    // dropped.
    if (done) return;
    text.append(bytes, count);
    // Example: at 131073 bytes (2 × 65536 + 1) the first 65537 are erased, leaving the latest
    // 65536.
    if (text.size() > 2 * kKept) text.erase(0, text.size() - kKept);
  }
  std::string snapshot() {
    std::lock_guard lock(mutex);
    std::string_view kept = text;
    if (kept.size() > kKept) {
      kept.remove_prefix(kept.size() - kKept);
      // When the text was cut, the partial first line is dropped so the snapshot starts on a line;
      // with no newline in the kept window, the whole window stays.
      if (size_t line_end = kept.find('\n'); line_end != std::string_view::npos) kept.remove_prefix(line_end + 1);
    }
    return std::string(trim_unicode_whitespace(kept));
  }
  void close() {
    std::lock_guard lock(mutex);
    done = true;
    // Swapping with an empty string gives up the buffer's memory, which clear() would keep.
    std::string().swap(text);
  }
};

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// Appends everything the pipe gives to the log until the pipe ends.
void drain_into(platform::PipeReader pipe, std::shared_ptr<OpenOcdLog> log) {
  char buffer[4096];
  for (;;) {
    auto n = pipe.read(buffer, sizeof buffer);
    // Either a read failure or a zero-byte read ends the thread.
    if (!n || *n == 0) return;
    log->append(buffer, *n);
  }
}

// Kills the child's whole process group, then reaps it; the reap result is ignored, so this cannot
// fail.
void end_child(platform::PipedChild& child) {
  child.kill_group();
  (void)child.reap();
}

// "-s <scripts>" when OpenOCD's install holds its scripts where a package or a
// system install puts them.
std::vector<std::string> with_scripts_folder(const std::string& openocd, std::vector<std::string> args) {
  fs::path exe(openocd);
  fs::path install = exe.parent_path().parent_path();
  // Example: "/opt/oc/bin/openocd" gives install "/opt/oc". A bare "openocd" has an empty parent,
  // and "/openocd" has parent "/" whose parent is "/" again; both leave the arguments unchanged.
  if (exe.parent_path().empty() || install.empty() || install == exe.parent_path()) return args;
  std::error_code ec;
  for (const fs::path& scripts : {install / "openocd" / "scripts", install / "share" / "openocd" / "scripts"}) {
    if (!fs::is_directory(scripts, ec)) continue;
    // Prepended, so the search folder comes ahead of the -f arguments that name script files.
    args.insert(args.begin(), {"-s", path_text(scripts)});
    // The first existing folder of the two wins.
    break;
  }
  return args;
}

// Waits until OpenOCD's GDB server answers, OpenOCD ends or the wait runs out.
Status wait_for_gdb_server(platform::PipedChild& openocd, OpenOcdLog& log, uint16_t port, const DebugTimings& t) {
  // One deadline covers all attempts; each round costs up to connect_attempt plus attempt_pause,
  // about 0.7 s with the defaults, so 15 s allows roughly twenty rounds.
  auto deadline = steady_clock::now() + t.server_wait;
  for (;;) {
    if (platform::tcp_connects(kLoopback, port, t.connect_attempt)) return {};
    // A zero wait only polls; a failed wait, with no value, is treated as OpenOCD still running.
    auto exited = openocd.wait_for_exit(milliseconds(0));
    if (exited && *exited == platform::ExitWait::Exited)
      return Error(ErrorKind::unavailable, "OpenOCD exited before the GDB server came up:\n" + log.snapshot());
    // The deadline is checked after a failed connection, so an attempt started just before it
    // still counts.
    if (steady_clock::now() >= deadline)
      return Error(ErrorKind::timed_out,
                   fmt::format("OpenOCD did not start a GDB server on :{} within {}s\n{}", port,
                               duration_cast<seconds>(t.server_wait).count(), log.snapshot()));
    std::this_thread::sleep_for(t.attempt_pause);
  }
}

std::string forward_slashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// Both a failed exchange and an MI error answer become an error Status; the result values are
// discarded.
Status exchange_checked(DebugSession& session, const std::string& command) {
  auto answer = session.send_mi_command(command);
  if (!answer) return std::move(answer).error();
  auto results = check_mi_error(*answer);
  if (!results) return std::move(results).error();
  return {};
}

// The steps after GDB runs: prompt, symbols, connection, reset and halt.
Status connect_gdb(DebugSession& session, const std::optional<fs::path>& elf, uint16_t port) {
  // read_first_prompt also succeeds when GDB's output ends, so a GDB that died shows up at the
  // next exchange.
  if (auto first = session.read_first_prompt(); !first) return first;
  if (elf) {
    auto loaded = exchange_checked(session, "-file-exec-and-symbols " + mi_quote(forward_slashes(path_text(*elf))));
    if (!loaded) return loaded;
  }
  // Without asynchronous mode GDB cannot take -exec-interrupt while the target runs.
  if (auto async = session.send_mi_command("-gdb-set mi-async on"); !async) return std::move(async).error();
  if (auto connected = exchange_checked(session, fmt::format("-target-select remote {}:{}", kLoopback, port));
      !connected)
    return connected;
  // The reset runs as a console command, and its answer is likewise not checked for an MI error.
  auto reset = session.send_mi_command("-interpreter-exec console " + mi_quote("monitor reset halt"));
  if (!reset) return std::move(reset).error();
  return {};
}

}  // namespace

Error debug_io_error(const Error& cause) { return Error(ErrorKind::io, "IO error: " + cause.message()); }

DebugSession::DebugSession(platform::PipedChild openocd, std::shared_ptr<OpenOcdLog> log, platform::DuplexChild gdb,
                           std::string chip, std::optional<fs::path> elf, DebugTimings timings)
    : openocd_(std::move(openocd)),
      log_(std::move(log)),
      gdb_(std::move(gdb)),
      chip_(std::move(chip)),
      elf_(std::move(elf)),
      timings_(timings) {}

// quit() does nothing on a second call, so an explicit quit before destruction is harmless.
DebugSession::~DebugSession() { quit(); }

void DebugSession::quit() {
  if (quit_) return;
  // Set first, so whatever follows fails or not, every later call returns at once.
  quit_ = true;
  (void)send_mi_command("-gdb-exit");
  // Closing GDB's input gives it end of input in case the exit command was not acted on.
  gdb_.input.close();
  end_child(gdb_.child);
  end_child(openocd_);
}

Status DebugSession::read_first_prompt() {
  // One deadline for all lines up to the prompt, not per line.
  auto deadline = steady_clock::now() + timings_.first_prompt;
  std::string line;
  for (;;) {
    auto got = gdb_.output.read_line(line, deadline);
    if (!got) return debug_io_error(got.error());
    if (*got == platform::LineReader::Outcome::end) return {};
    if (*got == platform::LineReader::Outcome::timed_out)
      return Error(ErrorKind::timed_out,
                   "GDB did not show its prompt within " +
                       std::to_string(duration_cast<seconds>(timings_.first_prompt).count()) + "s");
    MiResponse ignored;
    // Every line before the first prompt, such as GDB's start-up notices, is parsed and thrown
    // away.
    if (read_mi_line(line, ignored) == MiLine::prompt) return {};
  }
}

Result<MiResponse> DebugSession::send_mi_command(std::string_view command) {
  if (auto written = gdb_.input.write_all(std::string(command) + "\n"); !written)
    return debug_io_error(written.error());
  // One deadline covers the whole exchange, however many lines GDB sends.
  auto deadline = steady_clock::now() + timings_.exchange;
  // read_mi_line gathers every line into the same answer, so it holds all records seen during the
  // exchange.
  MiResponse answer;
  bool has_result = false;
  std::string line;
  for (;;) {
    auto got = gdb_.output.read_line(line, deadline);
    if (!got) return debug_io_error(got.error());
    // End of GDB's output returns what was gathered, possibly without a result record, as after
    // -gdb-exit.
    if (*got == platform::LineReader::Outcome::end) return answer;
    if (*got == platform::LineReader::Outcome::timed_out)
      return Error(ErrorKind::timed_out, fmt::format("GDB timed out on `{}`", command));
    switch (read_mi_line(line, answer)) {
      case MiLine::prompt:
        // A prompt before any result record is taken as left over from an earlier exchange and
        // skipped.
        if (has_result) return answer;
        break;
      case MiLine::result: has_result = true; break;
      // The rest of this answer (its prompt) is skipped by the next exchange.
      case MiLine::too_deep:
        return Error(fmt::format("GDB's answer to `{}` nests values deeper than {} levels", command, kMaxMiNesting));
      // GDB's asynchronous run state is tracked during every exchange, so wait_for_stop knows
      // whether a stop is still due.
      case MiLine::running: target_running_ = true; break;
      case MiLine::stopped: target_running_ = false; break;
      default: break;
    }
  }
}

// Returns at once when no *running record is outstanding; otherwise reads until a *stopped record,
// with one exchange-long deadline.
Status DebugSession::wait_for_stop(std::string_view command) {
  auto deadline = steady_clock::now() + timings_.exchange;
  std::string line;
  while (target_running_) {
    auto got = gdb_.output.read_line(line, deadline);
    if (!got) return debug_io_error(got.error());
    // End of output counts as stopped; the following exchange then sees the end too.
    if (*got == platform::LineReader::Outcome::end) return {};
    if (*got == platform::LineReader::Outcome::timed_out)
      return Error(ErrorKind::timed_out, fmt::format("GDB timed out on `{}`", command));
    MiResponse ignored;
    if (read_mi_line(line, ignored) == MiLine::stopped) target_running_ = false;
  }
  return {};
}

Result<DebugPlan, DebugSetupFailure> plan_debug_session(const DebugLookup& lookup, const DebugStartRequest& request) {
  using Kind = DebugSetupFailure::Kind;
  DebugPlan plan;
  // The request's board wins; otherwise the first attached board found, which may be none.
  std::optional<std::string> board = request.board ? request.board : find_attached_board(lookup);
  plan.chip = select_debug_chip(lookup, board);
  auto openocd = find_openocd(lookup, plan.chip);
  if (!openocd) return DebugSetupFailure{Kind::openocd_missing, ""};
  plan.openocd = *openocd;
  auto gdb = find_gdb(lookup, plan.chip);
  if (!gdb) return DebugSetupFailure{Kind::gdb_missing, plan.chip};
  plan.gdb = *gdb;
  // Example: no ELF asked for and no build left one means the failure is dropped and the plan goes
  // on without symbols; only an ELF asked for by name and not found stops here. An empty name
  // counts as none asked for.
  if (auto found = find_firmware_elf(lookup, request.elf)) plan.elf = *found;
  else if (request.elf && !request.elf->empty()) return std::move(found).error();
  auto target = select_openocd_target(lookup, plan.chip, request.interface);
  if (!target) return std::move(target).error();
  // openocd_args leaves out the program; launch_debug_session adds it as the first argument.
  plan.openocd_args = with_scripts_folder(plan.openocd, *target);
  plan.gdb_port = lookup.gdb_port;
  return plan;
}

Result<std::unique_ptr<DebugSession>> launch_debug_session(const DebugPlan& plan, const DebugTimings& timings) {
  // A server already on the port would take GDB's connection in place of ours.
  if (platform::tcp_connects(kLoopback, plan.gdb_port, timings.connect_attempt))
    return Error(ErrorKind::unavailable,
                 fmt::format("port {} on {} is already in use — another GDB server (the OpenOCD of another debug "
                             "session?) is listening there; stop it first",
                             plan.gdb_port, kLoopback));

  std::vector<std::string> args = plan.openocd_args;
  // The program path doubles as the first argument, the child's own name.
  args.insert(args.begin(), plan.openocd);
  auto started = platform::start_piped_bound(plan.openocd, args);
  if (!started) return debug_io_error(started.error());
  platform::PipedChild openocd_child = std::move(*started);
  auto log = std::make_shared<OpenOcdLog>();
  // Each pipe gets its own thread, both writing into the one log under its mutex.
  std::thread(drain_into, openocd_child.take_stdout(), log).detach();
  std::thread(drain_into, openocd_child.take_stderr(), log).detach();

  if (auto up = wait_for_gdb_server(openocd_child, *log, plan.gdb_port, timings); !up) {
    // OpenOCD is ended on every failure path before GDB exists.
    end_child(openocd_child);
    return std::move(up).error();
  }
  // Once the server is up, the log keeps nothing more and frees its text; the threads run on until
  // OpenOCD's pipes end.
  log->close();
  auto gdb_child =
      platform::start_duplex(plan.gdb, {plan.gdb, "--nx", "--quiet", "--interpreter=mi3"}, kGdbOutputBuffer);
  if (!gdb_child) {
    end_child(openocd_child);
    return debug_io_error(gdb_child.error());
  }
  // The session is built before connecting, so a failed connection can end both processes through
  // quit().
  auto session = std::make_unique<DebugSession>(std::move(openocd_child), log, std::move(*gdb_child), plan.chip,
                                                plan.elf, timings);
  if (auto connected = connect_gdb(*session, plan.elf, plan.gdb_port); !connected) {
    session->quit();
    return std::move(connected).error();
  }
  // Set only after the reset-and-halt command got through.
  session->set_halted(true);
  return session;
}

}  // namespace zav::tools
