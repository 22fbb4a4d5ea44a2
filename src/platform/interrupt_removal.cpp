#include "platform/interrupt_removal.h"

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

constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};

// A path for the handler to remove. Fixed storage, as a handler may not
// allocate: filled while the slot is claimed, read only while it is armed.
constexpr int kFree = 0, kClaimed = 1, kArmed = 2;
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};
std::array<Slot, 8> slots;

// Installing and restoring, under the mutex; the handler reads `previous`,
// which is written only while the handler is not installed.
std::mutex install_mutex;
int live_guards = 0;
std::array<struct sigaction, kSignals.size()> previous{};
std::array<bool, kSignals.size()> installed{};

size_t index_of(int signal_number) { return signal_number == kSignals[0] ? 0 : 1; }

void remove_and_pass_on(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  for (auto& slot : slots)
    if (slot.state.load() == kArmed) ::unlink(slot.path);
  const struct sigaction& before = previous[index_of(signal_number)];
  if (before.sa_flags & SA_SIGINFO) {
    before.sa_sigaction(signal_number, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal_number);
  } else {
    // Delivered as soon as this returns, by the default action: the exit
    // looks as it would with no handler.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
  errno = saved_errno;
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == remove_and_pass_on;
}

void install() {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    ::sigaction(kSignals[i], nullptr, &current);
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    previous[i] = current;
    struct sigaction action {};
    action.sa_sigaction = remove_and_pass_on;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

// Puts back what was there, unless someone replaced the handler meanwhile
// (the tools' forwarding): theirs stays.
void restore() {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (!installed[i]) continue;
    installed[i] = false;
    struct sigaction current {};
    ::sigaction(kSignals[i], nullptr, &current);
    if (is_ours(current)) ::sigaction(kSignals[i], &previous[i], nullptr);
  }
}

}  // namespace

RemovedOnInterrupt::RemovedOnInterrupt(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.size() >= PATH_MAX) return;
  for (size_t i = 0; i < slots.size(); ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
    slots[i].state.store(kArmed);
    slot_ = static_cast<int>(i);
    break;
  }
  if (slot_ < 0) return;
  std::lock_guard lock(install_mutex);
  if (live_guards++ == 0) install();
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
  if (slot_ < 0) return;
  slots[static_cast<size_t>(slot_)].state.store(kFree);
  std::lock_guard lock(install_mutex);
  if (--live_guards == 0) restore();
}

}  // namespace zav::platform
