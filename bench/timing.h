#pragma once
// The two ways the benchmarks time a piece of work.

#include <algorithm>
#include <chrono>

namespace zav::bench {

// Mean wall time of `calls` calls, in microseconds.
template <class F>
double micros_per_call(F&& f, int calls) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
}

// Best of `rounds` runs, in seconds: the least disturbed by other work on the machine.
template <class F>
double best_seconds(F&& f, int rounds) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace zav::bench
