// The probe's order of work: adapters, the user's host, the neighbour table,
// well-known host names, the optional sweep, then the SSH check of every
// candidate and the sort. Each source answers within its time-limit or gives
// nothing.
#include "tools/boards/pi_probe.h"

#include <algorithm>

#include "tools/run/time_limited.h"

namespace zav::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kSshPort = 22;

template <class T>
T within_or_empty(const std::function<T()>& source, std::chrono::milliseconds limit) {
  if (!source) return T{};
  return call_within<T>(source, limit).value_or(T{});
}

// The names resolve at the same time, so five silent lookups cost one
// time-limit, not five; their answers are still taken in the fixed order.
std::vector<PiCandidate> named_host_candidates(const PiProbeSources& sources) {
  if (!sources.resolve_ipv4) return {};
  std::vector<TimeLimited<std::vector<std::string>>> lookups;
  for (const std::string& name : kPiHostNames) lookups.emplace_back([resolve = sources.resolve_ipv4, name] { return resolve(name); });
  const auto deadline = Clock::now() + sources.source_limit;
  std::vector<PiCandidate> found;
  for (std::size_t i = 0; i < lookups.size(); ++i)
    for (const std::string& ip : lookups[i].wait_until(deadline).value_or(std::vector<std::string>{}))
      if (std::none_of(found.begin(), found.end(), [&](const PiCandidate& c) { return c.ip == ip; }))
        found.push_back(PiCandidate{.ip = ip, .source = "mdns", .label = kPiHostNames[i]});
  return found;
}

std::vector<PiCandidate> swept_candidates(const std::vector<NetAdapter>& adapters, const PiProbeSources& sources) {
  std::vector<std::string> addresses = sweep_addresses(sweep_prefixes(adapters));
  auto open = check_ports_bounded(
      addresses, [&](const std::string& ip) { return sources.ssh_port_open(ip, sources.sweep_timeout); },
      sources.max_parallel_checks);
  std::vector<PiCandidate> found;
  for (std::size_t i = 0; i < addresses.size(); ++i)
    if (open[i]) found.push_back(PiCandidate{.ip = addresses[i], .source = "sweep", .ssh_open = true});
  return found;
}

void check_ssh_ports(std::vector<PiCandidate>& candidates, const PiProbeSources& sources) {
  std::vector<std::string> unchecked;
  for (const PiCandidate& c : candidates)
    if (!c.ssh_open) unchecked.push_back(c.ip);
  auto open = check_ports_bounded(
      unchecked, [&](const std::string& ip) { return sources.ssh_port_open(ip, sources.check_timeout); },
      sources.max_parallel_checks);
  std::size_t next = 0;
  for (PiCandidate& c : candidates)
    if (!c.ssh_open) c.ssh_open = open[next++];
}

}  // namespace

// The product's own image name first, then the defaults of Raspberry Pi OS
// and Ubuntu images; the bare names catch routers that register DHCP names.
const std::vector<std::string> kPiHostNames{"zav-pi.local", "raspberrypi.local", "ubuntu.local", "zav-pi",
                                            "raspberrypi"};

PiProbeSources system_pi_probe_sources() {
  PiProbeSources s;
  s.interfaces = [] { return platform::list_network_interfaces().value_or({}); };
  s.neighbour_table = [] { return platform::read_neighbour_table().value_or(""); };
  // The caller's time-limit covers the lookup; this one only frees the thread.
  s.resolve_ipv4 = [limit = s.source_limit](const std::string& host) {
    return platform::resolve_ipv4(host, limit).value_or({});
  };
  s.ssh_port_open = [limit = s.source_limit](const std::string& host, std::chrono::milliseconds timeout) {
    return platform::tcp_port_open(host, kSshPort, timeout, limit);
  };
  return s;
}

PiProbeResult probe_pi_network(const std::optional<std::string>& host, bool sweep, const PiProbeSources& sources) {
  PiProbeResult result;
  result.interfaces = adapters_from_interfaces(within_or_empty(sources.interfaces, sources.source_limit));
  PiCandidateTable table;
  if (host) merge_pi_candidates(table, {PiCandidate{.ip = *host, .source = "manual"}});
  merge_pi_candidates(table, arp_candidates(within_or_empty(sources.neighbour_table, sources.source_limit)));
  merge_pi_candidates(table, named_host_candidates(sources));
  if (sweep && sources.ssh_port_open) merge_pi_candidates(table, swept_candidates(result.interfaces, sources));
  for (auto& [ip, candidate] : table) result.candidates.push_back(std::move(candidate));
  if (sources.ssh_port_open) check_ssh_ports(result.candidates, sources);
  sort_pi_candidates(result.candidates);
  return result;
}

}  // namespace zav::tools
