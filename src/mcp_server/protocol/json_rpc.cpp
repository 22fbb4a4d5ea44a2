/*
 * Turns a request body into one classified JSON-RPC message, or a rejection whose message carries
 * a shared prefix, and builds result and error answers. A body is checked in order: it parses, is
 * not a batch, is an object, and has version "2.0". It is then classified by whether it has a
 * method, and otherwise by having a result or an error.
 */
#include "mcp_server/protocol/json_rpc.h"

#include "base/json_text.h"
#include "base/strict_json.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

constexpr const char* kBodyPrefix = "fail to deserialize request body ";

BodyRejection reject(int code, const std::string& detail) { return {code, kBodyPrefix + detail}; }

// Null, fractional and other ids fail here; responses accept a null id separately.
bool is_valid_id(const json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

}  // namespace

Result<RpcMessage, BodyRejection> read_rpc_message(std::string_view body) {
  // "-0" must stay minus zero for the parameter reading.
  size_t footprint = 0;
  auto parsed = strict_json::parse_json_value(body, &footprint);
  if (!parsed.ok()) return reject(kParseError, parsed.error().message());
  json value = std::move(parsed).value();
  if (value.is_array()) return reject(kInvalidRequest, "batch messages are not supported");
  if (!value.is_object()) return reject(kInvalidRequest, "a JSON-RPC message must be an object");
  auto version = value.find("jsonrpc");
  // Only the string "2.0" passes; a number 2.0 compares unequal to it.
  if (version == value.end() || *version != "2.0") return reject(kInvalidRequest, "\"jsonrpc\" must be \"2.0\"");

  RpcMessage message;
  message.footprint = footprint;
  auto id = value.find("id");
  auto method = value.find("method");
  bool has_result = value.contains("result");
  bool has_error = value.contains("error");
  if (method != value.end()) {
    if (!method->is_string()) return reject(kInvalidRequest, "\"method\" must be a string");
    // A method decides the kind, so a result or an error beside it makes the message ambiguous and
    // it is refused.
    if (has_result || has_error) return reject(kInvalidRequest, "a request cannot carry a result or an error");
    message.method = std::move(method->get_ref<std::string&>());
    if (auto params = value.find("params"); params != value.end()) {
      // Null params are kept as null, the same as absent ones.
      if (!params->is_object() && !params->is_null())
        return reject(kInvalidRequest, "\"params\" must be an object");
      message.params = std::move(*params);
    }
    // Without an id the message expects no answer.
    if (id == value.end()) {
      message.kind = MessageKind::notification;
      return message;
    }
    if (!is_valid_id(*id)) return reject(kInvalidRequest, "\"id\" must be a string or an integer");
    message.kind = MessageKind::request;
    message.id = *id;
    return message;
  }
  // Exactly one of result and error must be present: both or neither fail here.
  if (has_result == has_error) return reject(kInvalidRequest, "a message needs a method, a result or an error");
  // A null id is allowed in a response, as JSON-RPC gives for errors about unreadable requests.
  if (id == value.end() || !(is_valid_id(*id) || id->is_null()))
    return reject(kInvalidRequest, "a response needs an \"id\"");
  message.kind = MessageKind::response;
  message.id = *id;
  return message;
}

json rpc_result(const json& id, json result) {
  // Built member by member: an initializer list copies the result it holds.
  json answer(json::value_t::object);
  auto& members = answer.get_ref<json::object_t&>();
  members.emplace("jsonrpc", "2.0");
  members.emplace("id", id);
  members.emplace("result", std::move(result));
  return answer;
}

std::string rpc_result_text(const json& id, std::string_view result_text) {
  // The members in name order, as the JSON library writes an object.
  std::string text = "{\"id\":" + dump_json(id) + ",\"jsonrpc\":\"2.0\",\"result\":";
  text += result_text;
  text += '}';
  return text;
}

json rpc_error(const json& id, const RpcError& error) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error.code}, {"message", error.message}}}};
}

}  // namespace zav::mcp
