#pragma once
// The Raspberry Pi network probe: finds hosts that may be a Pi (a host the
// user names, the neighbour table filtered by the Pi MAC prefixes, well-known
// Pi host names, an optional port-22 sweep of a direct-link subnet), merges
// them by address, checks their SSH port and sorts them. It never fails: a
// source that is missing, fails or runs out of time only leaves a list shorter.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.h"

namespace zav::tools {

struct NetAdapter {
  std::string name{};
  std::string status{};  // "Up", "Disconnected", "Disabled"
  std::optional<std::string> ipv4{};
  bool link_local = false;
};

struct PiCandidate {
  std::string ip{};  // as typed, for a host named by the user
  std::optional<std::string> mac{};  // 12 lower-case hex digits
  std::string source{};  // "manual", "arp", "mdns", "sweep"
  std::optional<std::string> label{};
  bool ssh_open = false;
};

struct PiProbeResult {
  std::vector<NetAdapter> interfaces{};
  std::vector<PiCandidate> candidates{};
};

// Where the probe gets its facts; tests swap any of them.
struct PiProbeSources {
  std::function<std::vector<platform::NetworkInterface>()> interfaces;
  std::function<std::string()> neighbour_table;
  // The IPv4 addresses a host name resolves to; empty when it does not.
  std::function<std::vector<std::string>(const std::string& host)> resolve_ipv4;
  // Whether the host accepts a TCP connection on the SSH port within the time-out.
  std::function<bool(const std::string& host, std::chrono::milliseconds timeout)> ssh_port_open;

  // Each listing and each name resolution is given up after this.
  std::chrono::milliseconds source_limit{2000};
  std::chrono::milliseconds sweep_timeout{400};
  std::chrono::milliseconds check_timeout{1000};
  // Port checks in flight at once, in the sweep and in the candidate check.
  std::size_t max_parallel_checks = 64;
};

// The system's adapters, neighbour table, resolver and TCP connects.
PiProbeSources system_pi_probe_sources();

PiProbeResult probe_pi_network(const std::optional<std::string>& host, bool sweep, const PiProbeSources& sources);

// The pieces, exposed for their tests.
std::optional<std::string> pi_model_for_mac(std::string_view normalised_mac);
std::vector<NetAdapter> adapters_from_interfaces(const std::vector<platform::NetworkInterface>& interfaces);
std::vector<PiCandidate> arp_candidates(std::string_view neighbour_table);
// Candidates being gathered, keyed by address.
using PiCandidateTable = std::map<std::string, PiCandidate>;
// A new address is inserted whole; a known one keeps its source and SSH
// answer and only gains a MAC or label it lacks.
void merge_pi_candidates(PiCandidateTable& table, const std::vector<PiCandidate>& found);
std::vector<std::string> sweep_prefixes(const std::vector<NetAdapter>& adapters);
std::vector<std::string> sweep_addresses(const std::vector<std::string>& prefixes);
// The answer of `check` for each host, in host order, with at most
// `max_parallel` checks running at once.
std::vector<bool> check_ports_bounded(const std::vector<std::string>& hosts,
                                      const std::function<bool(const std::string&)>& check, std::size_t max_parallel);
void sort_pi_candidates(std::vector<PiCandidate>& candidates);

// The host names tried by resolution, in order.
extern const std::vector<std::string> kPiHostNames;

}  // namespace zav::tools
