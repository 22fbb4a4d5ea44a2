/*
 * Answers MCP requests from a fixed table that pairs each method with a check on the shape of its
 * params and the function that answers it. answer_request runs the full path.
 * answer_request_at_once lets a fitting tools/call be tried through try_call_tool without waiting.
 * written_answer serves tools/list from the handler's listing text. Tool calls pass task_refusal
 * first, then reach the handler with a pointer into their params.
 */
#include "mcp_server/protocol/mcp_protocol.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_text.h"

namespace zav::mcp {
namespace {

using nlohmann::json;
using Answer = ToolAnswer;

bool is_object_or_absent(const json& params) { return params.is_null() || params.is_object(); }

// True only when the key is present and the member-function test, such as &json::is_string, holds
// for its value; a null value fails every test used here.
bool member_is(const json& object, const char* key, bool (json::*kind)() const noexcept) {
  auto it = object.find(key);
  return it != object.end() && ((*it).*kind)();
}

// Absent and null both pass, so {"cursor": null} fits a list request while {"cursor": 3} does not.
bool optional_member_is(const json& object, const char* key, bool (json::*kind)() const noexcept) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() || ((*it).*kind)();
}

// Paginated list requests: no params, or an object whose cursor is a text.
bool fits_list_request(const json& params) {
  return params.is_null() || (params.is_object() && optional_member_is(params, "cursor", &json::is_string));
}

// initialize and the const lookups after it read protocolVersion and clientInfo through const
// operator[], which relies on this check having proved them present and of the right kind.
bool fits_initialize(const json& p) {
  if (!p.is_object() || !member_is(p, "protocolVersion", &json::is_string) ||
      !member_is(p, "capabilities", &json::is_object) || !member_is(p, "clientInfo", &json::is_object))
    return false;
  const json& info = p["clientInfo"];
  return member_is(info, "name", &json::is_string) && member_is(info, "version", &json::is_string);
}

bool fits_tools_call(const json& p) {
  // arguments and task may be absent or null but otherwise must be objects, so arguments_of and
  // task_refusal meet only those forms.
  if (!p.is_object() || !member_is(p, "name", &json::is_string)) return false;
  return optional_member_is(p, "arguments", &json::is_object) && optional_member_is(p, "task", &json::is_object);
}

bool fits_complete(const json& p) {
  if (!p.is_object() || !member_is(p, "ref", &json::is_object) || !member_is(p, "argument", &json::is_object))
    return false;
  const json& argument = p["argument"];
  return member_is(argument, "name", &json::is_string) && member_is(argument, "value", &json::is_string);
}

json tool_listing(McpHandler& handler) {
  // Built member by member: an initializer list would copy the listing again.
  json result(json::value_t::object);
  result.get_ref<json::object_t&>().emplace("tools", handler.list_tools());
  return result;
}

Answer initialize(McpHandler& handler, const json& params) {
  json info = handler.get_server_info();
  // A client asking for "2025-06-18" gets it back; one asking for a version not in the list gets
  // kLatestProtocolVersion.
  info["protocolVersion"] = negotiate_protocol_version(params["protocolVersion"].get<std::string>());
  return info;
}

// The refusal of a call by its task settings; nullopt when it may go on.
std::optional<Answer> task_refusal(McpHandler& handler, const json& params) {
  const std::string& name = params["name"].get_ref<const std::string&>();
  auto task = params.find("task");
  // An empty object {} still counts as asking for a task; only an absent or null member does not.
  bool task_asked = task != params.end() && !task->is_null();
  std::optional<TaskSupport> support = handler.find_tool_task_support(name);
  // The task check comes before anything else; this server runs no tasks.
  if (support) {
    // Required without a task gives method-not-found; forbidden with a task gives invalid-params;
    // any other task request, including one for a tool of unknown name, reaches the internal error
    // below.
    if (*support == TaskSupport::required && !task_asked)
      return Answer(RpcError{kMethodNotFound, "Tool requires task-based invocation"});
    if (*support == TaskSupport::forbidden && task_asked)
      return Answer(RpcError{kInvalidParams, "Tool does not support task-based invocation"});
  }
  if (task_asked) return Answer(RpcError{kInternalError, "Task processing not implemented"});
  // An unknown tool with no task passes here, leaving call_tool to answer for it.
  return std::nullopt;
}

// The call's arguments; null when absent or null.
template <class Json>
Json* arguments_of(Json& params) {
  auto arguments = params.find("arguments");
  // As a template, this gives a mutable pointer from tools_call and a const one from
  // try_tools_call.
  return arguments == params.end() || arguments->is_null() ? nullptr : &*arguments;
}

Answer tools_call(McpHandler& handler, json& params) {
  if (auto refusal = task_refusal(handler, params)) return std::move(*refusal);
  // as_const selects the const operator[], which cannot insert into params; fits_tools_call has
  // proved name present.
  const std::string& name = std::as_const(params)["name"].get_ref<const std::string&>();
  return handler.call_tool(name, arguments_of(params));
}

// Only tries the call: nullopt means it must be called in full elsewhere, with
// the params untouched.
std::optional<Answer> try_tools_call(McpHandler& handler, const json& params) {
  if (auto refusal = task_refusal(handler, params)) return refusal;
  // params stay const here, so a nullopt leaves them whole for the later full call.
  return handler.try_call_tool(params["name"].get_ref<const std::string&>(), arguments_of(params));
}

struct MethodEntry {
  std::string_view method;
  std::function<bool(const json&)> fits;
  std::function<Answer(McpHandler&, json&)> answer;  // empty: not offered
};

// Built once on first use; lambdas taking const json& fit the json& slot of the answer function.
const std::vector<MethodEntry>& method_table() {
  static const std::vector<MethodEntry> table = {
      {"initialize", fits_initialize, initialize},
      {"ping", is_object_or_absent, [](McpHandler&, const json&) -> Answer { return json::object(); }},
      {"tools/list", fits_list_request, [](McpHandler& h, const json&) -> Answer { return tool_listing(h); }},
      {"tools/call", fits_tools_call, tools_call},
      {"prompts/list", fits_list_request, [](McpHandler&, const json&) -> Answer { return json{{"prompts", json::array()}}; }},
      {"resources/list", fits_list_request,
       [](McpHandler&, const json&) -> Answer { return json{{"resources", json::array()}}; }},
      {"resources/templates/list", fits_list_request,
       [](McpHandler&, const json&) -> Answer { return json{{"resourceTemplates", json::array()}}; }},
      {"completion/complete", fits_complete,
       [](McpHandler&, const json&) -> Answer { return json{{"completion", {{"values", json::array()}}}}; }},
  };
  return table;
}

}  // namespace

// The default writes the listing anew on each call and keeps nothing between calls.
std::shared_ptr<const std::string> McpHandler::tool_listing_text() {
  return std::make_shared<const std::string>(dump_json(tool_listing(*this)));
}

bool is_supported_protocol_version(std::string_view version) {
  for (std::string_view known : kSupportedProtocolVersions)
    if (known == version) return true;
  return false;
}

std::string negotiate_protocol_version(const std::string& requested) {
  // Echoing any other text would claim a version the server does not speak.
  return is_supported_protocol_version(requested) ? requested : kLatestProtocolVersion;
}

Answer answer_request(McpHandler& handler, const std::string& method, json params) {
  for (const auto& entry : method_table()) {
    if (entry.method != method) continue;
    // A known method whose params do not fit stops the search and gets the same error as an
    // unknown method, with the method name as its message.
    if (!entry.fits(params)) break;
    return entry.answer(handler, params);
  }
  // Methods that the server does not offer, and requests whose parameters do
  // not have their method's shape, are unknown methods.
  return RpcError{kMethodNotFound, method};
}

std::optional<std::string> written_answer(McpHandler& handler, const RpcMessage& message) {
  // A notification of this method, or a request with a non-text cursor, gets nullopt and takes the
  // usual path.
  if (message.kind != MessageKind::request || message.method != "tools/list" || !fits_list_request(message.params))
    return std::nullopt;
  return rpc_result_text(message.id, *handler.tool_listing_text());
}

std::optional<Answer> answer_request_at_once(McpHandler& handler, const std::string& method, const json& params) {
  // Every other request, and a tools/call whose params do not fit, is answered in full here and
  // never gives nullopt.
  if (method == "tools/call" && fits_tools_call(params)) return try_tools_call(handler, params);
  return answer_request(handler, method, params);
}

}  // namespace zav::mcp
