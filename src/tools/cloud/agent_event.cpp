/*
 * Turns an event name and its data text into an AgentEvent. The data is parsed once, the name
 * picks a decoder, and each decoder reads only the members it needs, treating a missing or wrongly
 * typed member as absent; an unknown name gives the default, ignored event.
 */
#include "tools/cloud/agent_event.h"

#include <map>

#include <nlohmann/json.hpp>

#include "base/outside_json.h"

namespace zav::tools {
namespace {

using nlohmann::json;

std::optional<std::string> string_member(const json& data, const char* name) {
  if (!data.is_object()) return std::nullopt;
  auto found = data.find(name);
  if (found == data.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

AgentEvent agent_progress(const json& data) {
  static const std::map<std::string, AgentEvent::Kind> kinds = {
      {"reply", AgentEvent::Kind::reply}, {"error", AgentEvent::Kind::agent_error},
      {"edit", AgentEvent::Kind::edit},   {"info", AgentEvent::Kind::info},
      {"output", AgentEvent::Kind::info}, {"command", AgentEvent::Kind::command},
  };
  // A missing kind becomes the empty string, which is not in the map, so the event is ignored;
  // "output" and "info" both map to info.
  auto kind = kinds.find(string_member(data, "kind").value_or(""));
  if (kind == kinds.end()) return {};
  return AgentEvent{kind->second, string_member(data, "content").value_or(""), std::nullopt, false};
}

AgentEvent queued(const json& data) {
  AgentEvent event{AgentEvent::Kind::queued, "", std::nullopt, false};
  // Only an unsigned number is taken, so a position of -1 or 2.5 leaves it empty.
  if (data.is_object() && data.contains("position") && data["position"].is_number_unsigned())
    event.position = data["position"].get<uint64_t>();
  return event;
}

AgentEvent done(const json& data) {
  // Success needs a real boolean true: a missing ok, the string "true" or the number 1 all give
  // false.
  bool ok = data.is_object() && data.contains("ok") && data["ok"].is_boolean() && data["ok"].get<bool>();
  // Without an error string the text falls back to "run failed", on success too.
  return AgentEvent{AgentEvent::Kind::done, string_member(data, "error").value_or("run failed"), std::nullopt, ok};
}

}  // namespace

AgentEvent decode_agent_event(const std::string& name, const std::string& text) {
  // Data that cannot be read, too deep included, counts as null.
  auto parsed = parse_outside_json(text);
  json data = parsed ? std::move(parsed).value() : json(nullptr);
  if (name == "agent") return agent_progress(data);
  // Here the fallback is the raw data text, so an error whose data is not JSON still shows what
  // arrived.
  if (name == "error")
    return AgentEvent{AgentEvent::Kind::error, string_member(data, "message").value_or(text), std::nullopt, false};
  if (name == "queued") return queued(data);
  if (name == "done") return done(data);
  return {};
}

}  // namespace zav::tools
