/*
 * Starts child processes with posix_spawn and keeps track of the piped ones. start_piped opens the
 * output pipes and maps them onto the child's standard output and error. It puts the child in a
 * new process group and hands it to adopt_piped_child. run_attached and start_detached spawn
 * without pipes: the first waits for the exit code, the second returns the pid at once. PipedChild
 * waits for the exit without reaping, so kill_group can still signal the group by the pid, and
 * reap collects the status and calls child_group_ended.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/child_signals.h"
#include "platform/environment.h"
#include "platform/in_place_file.h"
#include "platform/output_pipes.h"

extern char** environ;

namespace zav::platform {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

Error os_error(int code) { return Error(std::strerror(code)); }

// Used when PATH is unset, as the C library does.
constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// Requires a regular file that this process may execute; access checks with the real user and
// group ids, not the effective ones.
bool is_executable_file(const fs::path& candidate) {
  struct stat st {};
  return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
}

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The pointers point into `args`, so that vector must outlive the spawn and must not be resized.
// Callers copy their const arguments because posix_spawn takes non-const char*.
std::vector<char*> c_argv(std::vector<std::string>& args) {
  std::vector<char*> out;
  out.reserve(args.size() + 1);
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Signals that reach a blocking wait must not cut it short.
int waitid_retrying(pid_t pid, siginfo_t* info, int options) {
  int rc;
  do rc = ::waitid(P_PID, static_cast<id_t>(pid), info, options);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Waits for the child without limit and reaps it: its exit status, or 128 +
// the signal number for a child ended by a signal.
// Reaps `pid` and gives its raw wait status.
Result<int> reap_raw(pid_t pid) {
  int status = 0;
  pid_t rc;
  do rc = ::waitpid(pid, &status, 0);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return os_error(errno);
  return status;
}

// Example: a child killed by SIGKILL (9) gives 137; a status that shows neither an exit nor a
// signal gives 128.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

Result<int> wait_for_status(pid_t pid) {
  auto status = reap_raw(pid);
  if (!status) return status;
  return exit_code_of(*status);
}

}  // namespace

std::optional<fs::path> find_executable(std::string_view program) {
  if (program.empty()) return std::nullopt;
  // A path is accepted when anything exists there, without checking that it is executable; an
  // error from exists counts as nothing there.
  if (program.find('/') != std::string_view::npos) {
    std::error_code ec;
    fs::path path(program);
    if (fs::exists(path, ec)) return path;
    return std::nullopt;
  }
  std::string search = env_var("PATH").value_or(std::string(kDefaultSearchPath));
  size_t start = 0;
  // The loop runs while start <= size, so a trailing colon still yields a last, empty entry. For
  // "/bin:" the entries are "/bin" and "", and the empty one is skipped.
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string_view entry(search.data() + start, end - start);
    start = end + 1;
    if (entry.empty() || entry.front() != '/') continue;
    fs::path candidate = fs::path(entry) / program;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// --- PipeReader ---

PipeReader::PipeReader(PipeReader&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PipeReader::~PipeReader() { close(); }

void PipeReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<size_t> PipeReader::read(char* buffer, size_t size) {
  if (fd_ < 0) return size_t{0};
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

Result<bool> PipeReader::wait_readable(steady_clock::time_point deadline) {
  if (fd_ < 0) return true;
  for (;;) {
    // What is left is recomputed on each pass, so a poll cut short by EINTR, or capped at 60 s,
    // resumes with the remaining time. A deadline already past still polls once for 1 ms.
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() < 0) left = milliseconds(0);
    pollfd pfd{fd_, POLLIN, 0};
    // Rounded up, so that a wait never ends just short of the deadline.
    int rc = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return os_error(errno);
    // A timeout counts only once the clock has reached the deadline; a poll that returns early
    // loops again.
    if (rc == 0 && steady_clock::now() >= deadline) return false;
  }
}

std::string PipeReader::read_to_end() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    auto n = read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    bytes.append(buffer, *n);
  }
  close();
  return bytes;
}

// --- PipedChild ---

PipedChild::PipedChild(pid_t pid, int pidfd, PipeReader out, PipeReader err)
    : pid_(pid), pidfd_(pidfd), stdout_(std::move(out)), stderr_(std::move(err)) {}

PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(other.pid_),
      pidfd_(other.pidfd_),
      reaped_(other.reaped_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
  // The moved-from object is marked reaped and given no pid or pidfd, so its destructor closes
  // nothing and calls child_group_ended for nothing.
  other.pid_ = -1;
  other.pidfd_ = -1;
  other.reaped_ = true;
}

PipedChild::~PipedChild() {
  if (pidfd_ >= 0) ::close(pidfd_);
  // An unreaped child is still passed to child_group_ended, with 0 in place of a status; the child
  // itself is neither killed nor waited for.
  if (!reaped_ && pid_ > 0) child_group_ended(pid_, 0);
}

Result<ExitWait> PipedChild::wait_for_exit(std::optional<milliseconds> limit) {
  if (reaped_) return ExitWait::Exited;
  // The deadline is fixed once here, so neither EINTR retries nor the polling loop stretch the
  // limit.
  auto deadline = limit ? std::optional(steady_clock::now() + *limit) : std::nullopt;
  for (;;) {
    if (pidfd_ >= 0) {
      // The process handle turns readable when the child exits.
      timespec ts{}, *timeout = nullptr;
      if (deadline) {
        // Example: 1.25 s left gives tv_sec 1 and tv_nsec 250,000,000. A deadline already past
        // gives zero, and the poll then returns at once.
        auto left = std::max(nanoseconds(0), *deadline - steady_clock::now());
        ts.tv_sec = static_cast<time_t>(duration_cast<seconds>(left).count());
        ts.tv_nsec = static_cast<long>((left % seconds(1)).count());
        timeout = &ts;
      }
      pollfd pfd{pidfd_, POLLIN, 0};
      int rc = ::ppoll(&pfd, 1, timeout, nullptr);
      if (rc > 0) return ExitWait::Exited;
      if (rc == 0) return ExitWait::StillRunning;
      if (errno != EINTR) return os_error(errno);
      continue;
    }
    // Without a process handle: look without reaping, a few times a second.
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so reap can still collect its status. si_pid stays 0
    // while the child runs, because info was zeroed.
    if (waitid_retrying(pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return os_error(errno);
    if (info.si_pid == pid_) return ExitWait::Exited;
    if (deadline && steady_clock::now() >= *deadline) return ExitWait::StillRunning;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

void PipedChild::kill_group() {
  // Nothing is signalled after reaping, because the pid and its group id may by then belong to
  // other processes.
  if (reaped_) return;
  // The child is not reaped yet, so its pid still names its own group.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

Result<int> PipedChild::reap() {
  // A second reap would wait on a pid that may now name another process, so it is refused.
  if (reaped_) return Error("the child was already reaped");
  auto status = reap_raw(pid_);
  if (!status) return Fail(std::move(status).error());
  reaped_ = true;
  child_group_ended(pid_, *status);
  return exit_code_of(*status);
}

Result<PipedChild> start_piped(const fs::path& program, const std::vector<std::string>& args,
                               ChildStdin child_stdin) {
  auto pipes = open_output_pipes();
  if (!pipes) return std::move(pipes).error();

  // Actions run in the child in the order they are added. The write ends are duplicated onto 1 and
  // 2 before closefrom shuts every higher descriptor, the originals included.
  FileActions actions;
  // With ChildStdin::inherit no action is added, so the child shares this process's standard
  // input.
  if (child_stdin == ChildStdin::empty)
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), pipes->out_write, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), pipes->err_write, STDERR_FILENO);
  // Only the three standard streams reach the tool, whatever else is open here.
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  // SETPGROUP with group 0 makes the child the leader of a new group whose id is its own pid,
  // which kill_group relies on.
  SpawnAttributes attr;
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(attr.get(), 0);

  std::vector<std::string> argv_copy = args;
  auto argv = c_argv(argv_copy);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) {
    // On a failed spawn only the write ends are closed here; the read ends close with their
    // PipeReaders when `pipes` goes out of scope.
    close_write_ends(*pipes);
    return os_error(rc);
  }

  child_group_started(pid, child_stdin == ChildStdin::inherit);
  return adopt_piped_child(pid, std::move(*pipes));
}

Result<int> run_attached(const fs::path& program, const std::vector<std::string>& args) {
  FileActions actions;
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  std::vector<std::string> argv_copy = args;
  auto argv = c_argv(argv_copy);
  pid_t pid = -1;
  // Same process group: Ctrl+C at the terminal reaches the tool as it reaches us.
  int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (rc != 0) return os_error(rc);
  return wait_for_status(pid);
}

Result<pid_t> start_detached(const std::vector<std::string>& args, const fs::path& log_file, bool append) {
  if (args.empty()) return Error("no program given");
  auto program = find_executable(args.front());
  if (!program) return os_error(ENOENT);
  // Output that nobody keeps goes to the null device itself; every real log
  // is opened as a regular file only.
  const bool discarded = log_file == "/dev/null";
  std::optional<InPlaceFile> log;
  if (!discarded) {
    auto opened = InPlaceFile::open(log_file, append ? InPlace::append : InPlace::truncate,
                                    fs::perms::owner_read | fs::perms::owner_write);
    if (!opened) return std::move(opened).error();
    // The log stays open in this process until the spawn is done, so its descriptor is still valid
    // when the child runs the dup2 actions.
    log.emplace(std::move(*opened));
  }

  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (discarded) {
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  } else {
    ::posix_spawn_file_actions_adddup2(actions.get(), log->descriptor(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), log->descriptor(), STDERR_FILENO);
  }
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  SpawnAttributes attr;
  // A session of its own: no controlling terminal, so closing the terminal
  // that started it does not end it.
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSID);

  std::vector<std::string> argv_copy = args;
  auto argv = c_argv(argv_copy);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return os_error(rc);
  // Not waited for: the short-lived commands that start such a child end soon
  // after, and the system then adopts it.
  return pid;
}

long current_process_id() { return static_cast<long>(::getpid()); }

}  // namespace zav::platform
