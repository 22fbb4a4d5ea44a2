// The probe's pure steps: Pi MAC prefixes, adapters from the system's
// interfaces, candidates from the neighbour table, merging and sorting.
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <utility>

#include "tools/crash/checked_pattern.h"
#include "tools/boards/pi_probe.h"

namespace zav::tools {
namespace {

// The first six hex digits of a MAC map to a model label. Matching is case-sensitive, so the MAC
// must already be lowercase with no separators.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPiMacPrefixes{{
    {"b827eb", "Raspberry Pi (1/2/3/Zero)"},
    {"dca632", "Raspberry Pi 4 / 400 / CM4"},
    {"e45f01", "Raspberry Pi 4 / CM4"},
    {"28cdc1", "Raspberry Pi (Pico W / newer)"},
    {"d83add", "Raspberry Pi 5"},
    {"2ccf67", "Raspberry Pi 5"},
}};

// substr clamps to the text's length, so a text shorter than the prefix simply fails the
// comparison.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The admin state is checked first: an administratively down interface reads "Disabled" even if it
// reports running.
std::string link_status(const platform::NetworkInterface& i) {
  if (!i.admin_up) return "Disabled";
  return i.running ? "Up" : "Disconnected";
}

// Keeps only hex digits, lowercased, dropping any separator: "B8:27:EB:12:34:56" ->
// "b827eb123456".
std::string normalised_mac(std::string_view text) {
  std::string mac;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) mac += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return mac;
}

const re2::RE2& ipv4_pattern() {
  // The first dotted quad on a line is captured, since PartialMatch takes the leftmost match.
  static const re2::RE2 pattern(R"(\b(\d{1,3}(?:\.\d{1,3}){3})\b)");
  return checked_pattern(pattern);
}

const re2::RE2& mac_pattern() {
  // Six hex pairs joined by '-' or ':' in any mix, so both common neighbour-table layouts match.
  static const re2::RE2 pattern(R"(\b([0-9a-fA-F]{2}(?:[-:][0-9a-fA-F]{2}){5})\b)");
  return checked_pattern(pattern);
}

// Subnets a Pi on a direct cable lands in: Windows connection sharing,
// NetworkManager's "shared to other computers", and link-local addressing.
constexpr std::array<std::string_view, 3> kDirectLinkPrefixes{"192.168.137.", "10.42.", "169.254."};

}  // namespace

// A MAC shorter than six characters matches no prefix and gives nullopt.
std::optional<std::string> pi_model_for_mac(std::string_view mac) {
  for (const auto& [prefix, model] : kPiMacPrefixes)
    if (mac.size() >= 6 && mac.substr(0, 6) == prefix) return std::string(model);
  return std::nullopt;
}

// Loopback interfaces are skipped. The first address not starting with "127." becomes the
// adapter's IPv4, so an interface with only such addresses has none. link_local describes that
// chosen address only.
std::vector<NetAdapter> adapters_from_interfaces(const std::vector<platform::NetworkInterface>& interfaces) {
  std::vector<NetAdapter> adapters;
  for (const platform::NetworkInterface& i : interfaces) {
    if (i.loopback) continue;
    NetAdapter a{.name = i.name, .status = link_status(i)};
    auto real = std::find_if(i.ipv4.begin(), i.ipv4.end(), [](const std::string& ip) { return !starts_with(ip, "127."); });
    if (real != i.ipv4.end()) a.ipv4 = *real;
    a.link_local = a.ipv4 && starts_with(*a.ipv4, "169.254.");
    adapters.push_back(std::move(a));
  }
  return adapters;
}

// A line counts only when it holds both an IPv4 address and a MAC whose prefix is a Pi's. Only the
// first qualifying line for each address is kept.
std::vector<PiCandidate> arp_candidates(std::string_view table) {
  std::vector<PiCandidate> found;
  std::set<std::string> taken;
  while (!table.empty()) {
    std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    // With no newline left, the rest of the text is the last line and the loop ends after it.
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    // Stripping '\r' lets CRLF tables parse like LF ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string ip, mac_text;
    if (!re2::RE2::PartialMatch(line, ipv4_pattern(), &ip) || !re2::RE2::PartialMatch(line, mac_pattern(), &mac_text))
      continue;
    std::string mac = normalised_mac(mac_text);
    auto model = pi_model_for_mac(mac);
    // The model is tested before the insert, so a non-Pi line never claims an address that a later
    // Pi line uses.
    if (!model || !taken.insert(ip).second) continue;
    found.push_back(PiCandidate{.ip = ip, .mac = mac, .source = "arp", .label = model});
  }
  return found;
}

void merge_pi_candidates(PiCandidateTable& table, const std::vector<PiCandidate>& found) {
  for (const PiCandidate& c : found) {
    // The first source to report an address keeps it. The order of the merge calls in
    // probe_pi_network (manual, arp, mdns, sweep) therefore sets which source is kept.
    auto [it, inserted] = table.try_emplace(c.ip, c);
    if (inserted) continue;
    if (!it->second.mac && c.mac) it->second.mac = c.mac;
    if (!it->second.label && c.label) it->second.label = c.label;
  }
}

std::vector<std::string> sweep_prefixes(const std::vector<NetAdapter>& adapters) {
  std::vector<std::string> prefixes;
  for (const NetAdapter& a : adapters) {
    if (!a.ipv4) continue;
    bool direct = std::any_of(kDirectLinkPrefixes.begin(), kDirectLinkPrefixes.end(),
                              [&](std::string_view p) { return starts_with(*a.ipv4, p); });
    std::size_t last_dot = a.ipv4->rfind('.');
    if (!direct || last_dot == std::string::npos) continue;
    std::string prefix = a.ipv4->substr(0, last_dot);
    if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) prefixes.push_back(prefix);
  }
  return prefixes;
}

// Each prefix yields hosts .1 to .254, which is 254 addresses per prefix. The adapter's own
// address is among them.
std::vector<std::string> sweep_addresses(const std::vector<std::string>& prefixes) {
  std::vector<std::string> addresses;
  for (const std::string& prefix : prefixes)
    for (int n = 1; n <= 254; ++n) addresses.push_back(prefix + "." + std::to_string(n));
  return addresses;
}

// SSH-open comes before closed, then labelled before unlabelled, then by source name in byte order
// ("arp" < "manual" < "mdns" < "sweep"). stable_sort keeps the incoming address order among ties.
void sort_pi_candidates(std::vector<PiCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const PiCandidate& a, const PiCandidate& b) {
    if (a.ssh_open != b.ssh_open) return a.ssh_open;
    if (a.label.has_value() != b.label.has_value()) return a.label.has_value();
    return a.source < b.source;
  });
}

}  // namespace zav::tools
