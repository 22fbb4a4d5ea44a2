/*
 * Builds the text of a policy.json that holds two states of one device, the faulty one and the
 * healthy one, joined by a single edge for the repair action. Each state's key is a 16-character
 * head of a hash of the device and fault.
 */
#include "differential/policy_seed.h"

#include <nlohmann/json.hpp>

#include "support/download_fixtures.h"

namespace zav::difftest {

std::string policy_file_text(const LearnedRepair& r) {
  using ordered = nlohmann::ordered_json;
  // A state's key: the head of the SHA-256 of its dimensions.
  auto key = [&](const std::string& fault) {
    return test::sha256_of("bench|device=" + r.device + "|fault=" + fault).substr(0, 16);
  };
  const std::string faulty = key(r.fault), healthy = key("none");
  ordered nodes = ordered::object();
  nodes[faulty] = {{"dims", {{"device", r.device}, {"fault", r.fault}}},
                   {"summary", "device=" + r.device + " fault=" + r.fault},
                   {"visits", r.faulty_visits}};
  nodes[healthy] = {{"dims", {{"device", r.device}, {"fault", "none"}}},
                    {"summary", "device=" + r.device + " fault=none"},
                    {"visits", r.healthy_visits}};
  ordered edge = ordered::object();
  edge["from"] = faulty;
  edge["action"] = r.action;
  edge["to"] = healthy;
  edge["count"] = r.times;
  // Both counts are r.times, so the seeded edge records every attempt as a success.
  edge["success_count"] = r.times;
  edge["sum_wall_ms"] = r.total_ms;
  ordered document = ordered::object();
  document["version"] = "1";
  document["nodes"] = nodes;
  document["edges"] = ordered::array({edge});
  // Because ordered_json keeps insertion order, the faulty state comes before the healthy one, and
  // the text is a two-space dump.
  return document.dump(2);
}

}  // namespace zav::difftest
