// A process's start time and state, from /proc/<pid>/stat.
#include "platform/process_stamp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <mutex>
#include <string>
#include <string_view>

namespace zav::platform {
namespace {

template <typename Number>
std::optional<Number> decimal(std::string_view word) {
  Number value{};
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

struct StatFacts {
  char state = '?';
  uint64_t started = 0;
};

// The line is a few hundred bytes; the command name in it is at most 16.
constexpr size_t kStatLineLimit = 4096;

std::optional<StatFacts> read_stat(long pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[kStatLineLimit];
  ssize_t n;
  do n = ::read(fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view line(buffer, static_cast<size_t>(n));
  // The command name stands in parentheses and may hold blanks and
  // parentheses of its own: the fields start after the last ')'.
  size_t name_end = line.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  line.remove_prefix(name_end + 1);
  StatFacts facts;
  // Counting from the state (the third field), the start time is the 20th.
  for (int field = 3; field <= 22; ++field) {
    size_t begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    line.remove_prefix(begin);
    std::string_view word = line.substr(0, line.find(' '));
    line.remove_prefix(word.size());
    if (field == 3) facts.state = word.front();
    if (field == 22) {
      auto started = decimal<uint64_t>(word);
      if (!started) return std::nullopt;
      facts.started = *started;
    }
  }
  return facts;
}

// A zombie has ended and only waits for its parent to reap it.
bool ended(const StatFacts& facts) { return facts.state == 'Z' || facts.state == 'X'; }

}  // namespace

ProcessStamp current_process_stamp() {
  // Read once: every save names its writer, and a process's start never
  // changes. A forked child has an id of its own, and reads its own.
  static std::mutex mutex;
  static ProcessStamp known;
  long pid = static_cast<long>(::getpid());
  std::lock_guard lock(mutex);
  if (known.pid != pid || !known.started) known = ProcessStamp{pid, process_start_time(pid)};
  return known;
}

std::optional<ProcessStamp> stamp_from_words(std::string_view pid, std::optional<std::string_view> started) {
  auto id = decimal<long>(pid);
  if (!id || *id <= 0 || *id > INT_MAX) return std::nullopt;
  ProcessStamp stamp{*id, std::nullopt};
  if (started && !(stamp.started = decimal<uint64_t>(*started))) return std::nullopt;
  return stamp;
}

std::optional<uint64_t> process_start_time(long pid) {
  if (pid <= 0) return std::nullopt;
  auto facts = read_stat(pid);
  if (!facts || ended(*facts)) return std::nullopt;
  return facts->started;
}

bool process_runs(const ProcessStamp& stamp) {
  // Never 0 or a negative number: kill() takes them for process groups.
  if (stamp.pid <= 0 || stamp.pid > INT_MAX) return false;
  if (::kill(static_cast<pid_t>(stamp.pid), 0) != 0 && errno == ESRCH) return false;
  auto facts = read_stat(stamp.pid);
  if (!facts) return true;
  if (ended(*facts)) return false;
  return !stamp.started || *stamp.started == facts->started;
}

}  // namespace zav::platform
