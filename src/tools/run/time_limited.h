#pragma once
// A call the caller stops waiting for at a deadline. The call runs on a
// detached thread that shares only this state, so a call that never returns
// leaves its thread behind but never the caller; its late answer is dropped.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace zav::tools {

template <class T>
class TimeLimited {
 public:
  // Starts the call at once. When no thread can be started the call runs
  // here, without its time-limit: a slow answer beats none.
  explicit TimeLimited(std::function<T()> call) : state_(std::make_shared<State>()) {
    try {
      std::thread([state = state_, call] { state->set(call()); }).detach();
    } catch (const std::system_error&) {
      state_->set(call());
    }
  }

  // The answer, or nothing when the call has not returned by the deadline.
  std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline, [&] { return state_->answer.has_value(); });
    return state_->answer;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> answer;
    void set(T value) {
      std::lock_guard lock(mutex);
      answer = std::move(value);
      ready.notify_all();
    }
  };
  std::shared_ptr<State> state_;
};

template <class T>
std::optional<T> call_within(std::function<T()> call, std::chrono::milliseconds limit) {
  return TimeLimited<T>(std::move(call)).wait_until(std::chrono::steady_clock::now() + limit);
}

}  // namespace zav::tools
