// `zav pi probe`: the probe's findings as a readable report with a verdict
// and next steps, or as one JSON document; the exit code is the answer.
#include "commands/pi.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace zav {
namespace {

// The companion tool whose setup follows once the Pi accepts SSH.
constexpr const char* kCompanionTool = "zav";

// Absent text becomes JSON null, so every key is present in each entry.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Only the exact status "Up" counts as a link; any other text, including a different case, does
// not.
bool link_up(const tools::PiProbeResult& r) {
  return std::any_of(r.interfaces.begin(), r.interfaces.end(), [](const tools::NetAdapter& a) { return a.status == "Up"; });
}

// The IPs of candidates with SSH open, in candidate order; the first one is the address the
// verdict suggests.
std::vector<std::string> ssh_ready(const tools::PiProbeResult& r) {
  std::vector<std::string> ips;
  for (const tools::PiCandidate& c : r.candidates)
    if (c.ssh_open) ips.push_back(c.ip);
  return ips;
}

std::string adapter_line(const tools::NetAdapter& a) {
  const char* mark = a.status == "Up" ? "ok" : a.status == "Disconnected" ? "XX" : "??";
  return fmt::format("  [{}] {}: {} - {}{}\n", mark, a.name, a.status, a.ipv4.value_or("no IPv4"),
                     a.link_local ? " [link-local - no DHCP]" : "");
}

std::string candidate_line(const tools::PiCandidate& c) {
  std::vector<std::string> facts{c.ip};
  if (c.label) facts.push_back(*c.label);
  if (c.mac) facts.push_back(*c.mac);
  facts.push_back("via " + c.source);
  return fmt::format("  [{}] {} - {}\n", c.ssh_open ? "ok" : "XX", fmt::join(facts, " | "),
                     c.ssh_open ? "SSH:22 open" : "SSH:22 closed");
}

// Four cases are checked in order: an SSH-ready candidate, any candidate, a link that is up, then
// nothing. Only the first match prints.
void print_verdict(const tools::PiProbeResult& r, std::ostream& out) {
  auto ready = ssh_ready(r);
  if (!ready.empty()) {
    out << fmt::format("  [ok] Pi reachable and SSH-ready at {}.\n", ready.front());
    out << fmt::format("       Next: ssh <user>@{}   (then {} setup can proceed)\n", ready.front(), kCompanionTool);
  } else if (!r.candidates.empty()) {
    out << fmt::format("  [!]  Pi found at {} but SSH (port 22) is not open.\n", r.candidates.front().ip);
    out << "       Enable SSH on the Pi (Raspberry Pi Imager -> SSH, or `sudo raspi-config`)\n";
    out << "       and authorize your public key.\n";
  } else if (link_up(r)) {
    out << "  [XX] Link is up but no Pi detected (no Pi-OUI MAC, no mDNS, no SSH).\n";
    out << "       Try `zav pi probe --sweep`, or pass the IP: `zav pi probe --host <ip>`.\n";
  } else {
    out << "  [XX] No active network link to a Pi.\n";
    out << "       Check: Pi is powered and booted (~60s), Ethernet cable seated both ends,\n";
    out << "       link LEDs lit. On a direct cable, enable Windows ICS so the Pi gets an IP.\n";
  }
}

}  // namespace

void print_pi_report(const tools::PiProbeResult& r, std::ostream& out) {
  out << "Interfaces:\n";
  for (const tools::NetAdapter& a : r.interfaces) out << adapter_line(a);
  // An empty interface list is read as the platform not reporting link status.
  if (r.interfaces.empty()) out << "  (link status not available on this platform)\n";
  out << "\nRaspberry Pi candidates:\n";
  for (const tools::PiCandidate& c : r.candidates) out << candidate_line(c);
  if (r.candidates.empty()) out << "  (none found)\n";
  out << "\nVerdict:\n";
  print_verdict(r, out);
}

std::string pi_probe_json(const tools::PiProbeResult& r) {
  nlohmann::json candidates = nlohmann::json::array();
  for (const tools::PiCandidate& c : r.candidates)
    candidates.push_back({{"ip", c.ip}, {"label", optional_text(c.label)}, {"mac", optional_text(c.mac)},
                          {"source", c.source}, {"ssh_open", c.ssh_open}});
  nlohmann::json interfaces = nlohmann::json::array();
  for (const tools::NetAdapter& a : r.interfaces)
    interfaces.push_back(
        {{"ipv4", optional_text(a.ipv4)}, {"link_local", a.link_local}, {"name", a.name}, {"status", a.status}});
  // nlohmann's default object keeps its keys sorted, so the output order is alphabetical whatever
  // order the keys are listed in.
  nlohmann::json document{{"candidates", std::move(candidates)},
                          {"interfaces", std::move(interfaces)},
                          {"link_up", link_up(r)},
                          {"ssh_ready", ssh_ready(r)}};
  return dump_printable_json(document, 2);
}

// Sources come in as a parameter; run_pi_probe passes the system's sources and standard output.
CommandOutcome run_pi_probe_with(const PiProbeArgs& args, const tools::PiProbeSources& sources, std::ostream& out) {
  tools::PiProbeResult result = tools::probe_pi_network(args.host, args.sweep, sources);
  if (args.json)
    out << pi_probe_json(result) << "\n";
  else
    print_pi_report(result, out);
  out.flush();
  // Exits 0 only when some candidate has SSH open. A Pi found without SSH still exits 1, and no
  // hooks or error line follow.
  return CommandOutcome::exit_process(ssh_ready(result).empty() ? 1 : 0);
}

CommandOutcome run_pi_probe(const PiProbeArgs& args) {
  return run_pi_probe_with(args, tools::system_pi_probe_sources(), std::cout);
}

}  // namespace zav
