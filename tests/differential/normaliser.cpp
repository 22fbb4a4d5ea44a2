#include "differential/normaliser.h"

#include <re2/re2.h>

#include <algorithm>

namespace zav::difftest {
namespace {

// The system hands out loopback ports from here (net.ipv4.ip_local_port_range);
// a port outside it was chosen by the program or the harness and stays.
constexpr int kEphemeralFirst = 32768;
constexpr int kEphemeralLast = 60999;

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string ephemeral_ports(const std::string& text) {
  static const RE2 pattern(R"((?:127\.0\.0\.1|localhost)(?::|%3[Aa]| port )(\d{5})\b)");
  std::string out;
  re2::StringPiece rest(text), digits;
  const char* copied = text.data();
  while (RE2::FindAndConsume(&rest, pattern, &digits)) {
    out.append(copied, static_cast<size_t>(digits.data() - copied));
    int port = std::stoi(std::string(digits));
    if (port >= kEphemeralFirst && port <= kEphemeralLast)
      out += "<PORT>";
    else
      out.append(digits.data(), digits.size());
    copied = digits.data() + digits.size();
  }
  out.append(copied, static_cast<size_t>(text.data() + text.size() - copied));
  return out;
}

struct Rule {
  RE2 pattern;
  std::string rewrite;
};

const std::vector<const Rule*>& rules() {
  static const std::vector<const Rule*> all = {
      // The stand-in platform's tokens: a serial number, then 16 random hex digits.
      new Rule{RE2(R"(\b(at|rt)-(\d+)-[0-9a-f]{16}\b)"), R"(\1-\2-<RANDOM>)"},
      // The browser sign-in's callback path carries a random secret.
      new Rule{RE2(R"((callback(?:/|%2F|%2f))[0-9a-f]{32}\b)"), R"(\1<RANDOM>)"},
      // The page that forwards the browser to the login page has a random name.
      new Rule{RE2(R"((login-)[0-9a-f]{32}(\.html))"), R"(\1<RANDOM>\2)"},
      new Rule{RE2(R"(Date: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)"), "Date: <DATE>"},
      // The fleet view's clock.
      new Rule{RE2(R"(refreshed \d{2}:\d{2}:\d{2})"), "refreshed <HH:MM:SS>"},
      // Unix seconds in saved state ("at", "built_at", "last_check_at", "built_at_unix").
      new Rule{RE2(R"(("(?:[a-z_]*_)?at(?:_[a-z]+)?"\s*:\s*)\d{9,})"), R"(\1<UNIX_TIME>)"},
      new Rule{RE2(R"(zav_sdk_\d+)"), "zav_sdk_<PID>"},
      // libcurl's account of a refused connection says how long it tried.
      new Rule{RE2(R"((Failed to connect to \S+ port \S+ after )\d+ ms)"), R"(\1<N> ms)"},
      // arduino-cli names a sketch's build folder by the MD5 of the sketch's
      // path, which holds the sandbox's random name.
      new Rule{RE2(R"(/sketches/[0-9A-F]{32}\b)"), "/sketches/<PATH_MD5>"},
      // The fake build tools time their builds, as PlatformIO does.
      new Rule{RE2(R"(Took \d+\.\d\d seconds)"), "Took <SECONDS> seconds"},
  };
  return all;
}

}  // namespace

void Normaliser::literal(const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return;
  for (const auto& [known, name] : literals_)
    if (known == from) return;
  literals_.emplace_back(from, to);
  std::stable_sort(literals_.begin(), literals_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void Normaliser::port(int port, const std::string& name) {
  const std::string number = std::to_string(port), placeholder = "<PORT:" + name + ">";
  literal("--port " + number, "--port " + placeholder);
  literal("_PORT=" + number, "_PORT=" + placeholder);
  for (const char* host : {"127.0.0.1", "localhost"})
    for (const char* colon : {":", "%3A", "%3a", " port "})
      literal(std::string(host) + colon + number, std::string(host) + colon + placeholder);
}

std::string Normaliser::apply(const std::string& text) const {
  std::string out = text;
  for (const auto& [from, to] : literals_) replace_all(out, from, to);
  return normalise_common(std::move(out));
}

std::string normalise_common(std::string text) {
  text = ephemeral_ports(text);
  for (const Rule* rule : rules()) RE2::GlobalReplace(&text, rule->pattern, rule->rewrite);
  return text;
}

}  // namespace zav::difftest
