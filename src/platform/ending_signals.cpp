#include "platform/ending_signals.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace zav::platform {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// What the handler acts on, in fixed storage and plain atomics, as a handler
// may not allocate or lock. A path is filled while its slot is claimed and
// read only while it is armed; a group slot holds 0 when free.
constexpr int kFree = 0, kClaimed = 1, kArmed = 2;
struct FileSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};
std::array<FileSlot, 8> guarded_files;
std::array<std::atomic<pid_t>, 64> running_groups{};

// What each signal did before our handler: written under the mutex while our
// handler is not the signal's, read by the handler.
std::mutex install_mutex;
std::array<struct sigaction, kSignals.size()> previous{};

size_t index_of(int signal_number) {
  for (size_t i = 0; i < kSignals.size(); ++i)
    if (kSignals[i] == signal_number) return i;
  return 0;
}

void remove_and_pass_on(int signal_number) {
  for (auto& slot : guarded_files)
    if (slot.state.load() == kArmed) ::unlink(slot.path);
  for (auto& slot : running_groups) {
    pid_t group = slot.load();
    if (group > 0) ::kill(-group, signal_number);
  }
}

// Inside the handler the signal is blocked, so the raised one is delivered as
// soon as the handler returns.
void end_by_default(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void on_signal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  remove_and_pass_on(signal_number);
  const struct sigaction& before = previous[index_of(signal_number)];
  if (before.sa_flags & SA_SIGINFO)
    before.sa_sigaction(signal_number, info, context);
  else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
    before.sa_handler(signal_number);
  else
    end_by_default(signal_number);
  errno = saved_errno;
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == on_signal;
}

bool is_ignored(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

// Looked at on every registration, not once: a handler that replaced ours
// meanwhile is put behind it again.
void install() {
  std::lock_guard lock(install_mutex);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0 || is_ours(current) || is_ignored(current)) continue;
    previous[i] = current;
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    // One signal at a time: a second one waits until the first has acted.
    ::sigemptyset(&action.sa_mask);
    for (int other : kSignals) ::sigaddset(&action.sa_mask, other);
    ::sigaction(kSignals[i], &action, nullptr);
  }
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.size() >= PATH_MAX) return;
  install();
  for (size_t i = 0; i < guarded_files.size(); ++i) {
    int expected = kFree;
    if (!guarded_files[i].state.compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(guarded_files[i].path, text.c_str(), text.size() + 1);
    guarded_files[i].state.store(kArmed);
    slot_ = static_cast<int>(i);
    return;
  }
}

RemovedOnSignal::~RemovedOnSignal() {
  if (slot_ >= 0) guarded_files[static_cast<size_t>(slot_)].state.store(kFree);
}

void forward_signals_to(pid_t group) {
  install();
  for (auto& slot : running_groups) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, group)) return;
  }
}

void stop_forwarding_to(pid_t group) {
  for (auto& slot : running_groups) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void end_by_signal(int signal_number) {
  remove_and_pass_on(signal_number);
  end_by_default(signal_number);
}

}  // namespace zav::platform
