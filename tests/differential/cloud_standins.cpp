#include "differential/cloud_standins.h"

namespace zav::difftest {
using nlohmann::json;
using Piece = test::StandinAgent::Piece;

namespace {

// Wraps a kind and content pair as the JSON payload of an "agent" event, so the script lines below
// differ only in what the agent did.
std::string agent_event(const std::string& kind, const std::string& content) {
  return test::StandinAgent::event("agent", json({{"kind", kind}, {"content", content}}).dump());
}

}  // namespace

CloudStandins::CloudStandins(CaseRun& run) {
  // The platform's port changes from run to run; registering it here lets the case's finished text
  // show "platform" in place of the number.
  run.normaliser().port(platform.port(), "platform");
  platform.add_account(kEmail, kPassword);
  ota.add_device({"dev-1", "bench-a", "esp32", "lab", "online", "1.0.0"});
  ota.add_device({"dev-2", "bench-b", "esp32s3", "lab", "online", "1.2.0"});
  ota.add_device({"dev-3", "shelf", "esp32", "lab", "offline", "1.0.0"});
  // Every kind of event the command shows, and one it does not.
  agent.script({{test::StandinAgent::event("queued", R"({"position":2})")},
                {agent_event("command", "zav flash sketch")},
                {agent_event("output", "uploading…\n100%")},
                {agent_event("edit", "src/main.cpp")},
                {agent_event("thinking", "not shown")},
                {test::StandinAgent::event("heartbeat", "{}")},
                {agent_event("reply", "The LED blinks now.")},
                {test::StandinAgent::event("done", R"({"ok":true})")}});
}

json CloudStandins::signed_out(bool offline) {
  return {{"version", "1"},
          {"default_device", json::object()},
          {"diagnosis", {{"server_url", url()}, {"frontend_url", url()}}},
          {"agent", {{"server_url", url()}, {"local_mcp_url", url() + "/mcp"}, {"project_id", "proj-7"}}},
          {"offline", offline}};
}

json CloudStandins::signed_in(const json& diagnosis, bool offline) {
  // Each call issues a new pair, so two configs built in one case carry different tokens.
  test::StandinPlatform::TokenPair pair = platform.issue_tokens(kEmail);
  json config = signed_out(offline);
  config["diagnosis"]["access_token"] = pair.access_token;
  config["diagnosis"]["refresh_token"] = pair.refresh_token;
  // Overrides are applied after the tokens, so a caller can replace or remove a token too. For
  // example, {"refresh_token": null} leaves only the access token, and {"server_url": "x"}
  // redirects diagnosis alone.
  for (const auto& [key, value] : diagnosis.items()) {
    if (value.is_null())
      config["diagnosis"].erase(key);
    else
      config["diagnosis"][key] = value;
  }
  return config;
}

void CloudStandins::install_browser(Sandbox& sandbox) const {
  test::write_script(sandbox.bench.bin() / "xdg-open", test::StandinPlatform::browser_script(kEmail, kPassword));
}

}  // namespace zav::difftest
