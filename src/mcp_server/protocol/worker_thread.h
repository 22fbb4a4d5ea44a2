#pragma once
// The platform tools do their blocking work on an OS thread of their own and
// wait for it; a failure that escapes that work becomes the tool's fixed
// "panicked" text and goes no further.

#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace zav::mcp {

template <class Work>
std::string run_on_worker_thread(Work&& work, const char* panic_text) {
  std::string text;
  std::thread worker([&] {
    try {
      text = work();
    } catch (...) {
      text = panic_text;
    }
  });
  worker.join();
  return text;
}

}  // namespace zav::mcp
