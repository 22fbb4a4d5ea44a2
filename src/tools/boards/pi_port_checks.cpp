// Port checks in parallel with a cap on how many run at once: a /24 sweep
// would otherwise open 254 connections (and threads) in one burst.
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "tools/boards/pi_probe.h"

namespace zav::tools {

std::vector<bool> check_ports_bounded(const std::vector<std::string>& hosts,
                                      const std::function<bool(const std::string&)>& check, std::size_t max_parallel) {
  // One slot per host, each written by the one worker that took its index.
  std::vector<char> open(hosts.size(), 0);
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < hosts.size(); i = next++) open[i] = check(hosts[i]) ? 1 : 0;
  };
  std::vector<std::thread> workers;
  std::size_t wanted = std::min(std::max<std::size_t>(max_parallel, 1), hosts.size());
  try {
    while (workers.size() < wanted) workers.emplace_back(worker);
  } catch (const std::system_error&) {
    // Fewer workers than wanted only makes the checks slower.
  }
  if (workers.empty()) worker();
  for (std::thread& t : workers) t.join();
  return {open.begin(), open.end()};
}

}  // namespace zav::tools
