// Many threads giving freed memory back at once, each for the first time in
// the process, as the MCP server's tool threads do after a burst of calls
// reaches a fresh server. Exits 0 once every thread is through.
#include <atomic>
#include <thread>
#include <vector>

#include "platform/memory_reuse.h"

int main() {
  constexpr int kThreads = 16;
  // As the server sets up its heap before it serves.
  zav::platform::keep_freed_large_blocks();
  // Each thread spins until all are up, so their first calls start together
  // rather than one wake-up after another.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&ready] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      zav::platform::give_back_much_freed_memory();
      zav::platform::give_back_freed_memory();
    });
  }
  for (auto& thread : threads) thread.join();
  return 0;
}
