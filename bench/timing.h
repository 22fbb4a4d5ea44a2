#pragma once
// The ways the benchmarks time a piece of work.

#include <sys/resource.h>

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

// User plus system CPU of the children waited for so far, in microseconds.
inline double children_cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

}  // namespace zav::bench
