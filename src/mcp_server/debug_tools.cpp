// The on-chip debug tools: the one debug-session slot of the server process
// and how a session operation's value or error becomes the tool's text.
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "config/config_snapshot.h"
#include "mcp_server/mcp_server.h"
#include "tools/debug_session.h"

namespace zav::mcp {
namespace {

using nlohmann::json;
using tools::DebugSession;

constexpr const char* kNoSession = "ERROR: no active debug session — call debug_start first";

std::string error_text(const Error& error) { return "ERROR: " + error.message(); }

std::string answer_text(const Result<json>& value) { return value ? dump_json(*value) : error_text(value.error()); }

// Runs `operation` on the held session under the slot's lock, which stays
// held for the whole exchange with GDB and the rendering.
template <class Operation>
std::string with_debug_session(DebugSessionSlot& slot, Operation operation) {
  std::lock_guard lock(slot.mutex);
  if (!slot.session) return kNoSession;
  return answer_text(operation(*slot.session));
}

}  // namespace

std::string McpServer::debug_start(tools::DebugStartRequest params) {
  tools::DebugLookup lookup = tools::read_debug_lookup(take_config_snapshot());
  auto plan = tools::plan_debug_session(lookup, params);
  if (!plan) return error_text(plan.error());
  // The held session's OpenOCD holds the GDB port the new one needs: end it
  // before the new start, or GDB would connect to the old server.
  std::shared_ptr<DebugSession> previous;
  {
    std::lock_guard lock(debug_session->mutex);
    previous = std::exchange(debug_session->session, nullptr);
    if (previous) previous->quit();
  }
  auto started = tools::launch_debug_session(*plan);
  if (!started) return error_text(started.error());
  std::shared_ptr<DebugSession> session = std::move(*started);
  json summary = session->info();
  std::shared_ptr<DebugSession> overlapping;
  {
    std::lock_guard lock(debug_session->mutex);
    overlapping = std::exchange(debug_session->session, session);
    if (overlapping) overlapping->quit();
  }
  return dump_json(summary);
}

std::string McpServer::debug_stop() {
  std::lock_guard lock(debug_session->mutex);
  std::shared_ptr<DebugSession> held = std::exchange(debug_session->session, nullptr);
  if (!held) return "OK: no active debug session";
  held->quit();
  return "OK: debug session stopped";
}

std::optional<std::string> McpServer::debug_stop_at_once() {
  // Stopping a held session waits on GDB, and a busy slot on the tool that holds it.
  std::unique_lock lock(debug_session->mutex, std::try_to_lock);
  if (!lock.owns_lock() || debug_session->session) return std::nullopt;
  return "OK: no active debug session";
}

std::optional<std::string> McpServer::get_session_info_at_once() {
  std::unique_lock lock(debug_session->mutex, std::try_to_lock);
  if (!lock.owns_lock() || debug_session->session) return std::nullopt;
  return dump_json(json{{"active", false}, {"halted", false}});
}

std::string McpServer::get_session_info() {
  std::lock_guard lock(debug_session->mutex);
  if (!debug_session->session) return dump_json(json{{"active", false}, {"halted", false}});
  return dump_json(debug_session->session->info());
}

std::string McpServer::get_call_stack() {
  return with_debug_session(*debug_session, [](DebugSession& s) { return s.backtrace(); });
}

std::string McpServer::get_variables(GetVariablesParams params) {
  return with_debug_session(*debug_session, [&](DebugSession& s) { return s.variables(params.frame); });
}

std::string McpServer::expand_variable(ExpandVariableParams params) {
  return with_debug_session(*debug_session, [&](DebugSession& s) { return s.expand_variable(params.expression); });
}

std::string McpServer::get_registers() {
  return with_debug_session(*debug_session, [](DebugSession& s) { return s.registers(); });
}

std::string McpServer::get_memory(GetMemoryParams params) {
  return with_debug_session(*debug_session,
                            [&](DebugSession& s) { return s.read_memory(params.address, params.count); });
}

std::string McpServer::evaluate(EvaluateParams params) {
  return with_debug_session(*debug_session, [&](DebugSession& s) { return s.evaluate(params.expression); });
}

std::string McpServer::set_breakpoint(SetBreakpointParams params) {
  return with_debug_session(*debug_session, [&](DebugSession& s) { return s.set_breakpoint(params.location); });
}

std::string McpServer::pause_execution() {
  return with_debug_session(*debug_session, [](DebugSession& s) { return s.pause(); });
}

std::string McpServer::continue_execution() {
  return with_debug_session(*debug_session, [](DebugSession& s) { return s.continue_execution(); });
}

std::string McpServer::step(StepParams params) {
  return with_debug_session(*debug_session, [&](DebugSession& s) { return s.step(params.kind); });
}

std::string McpServer::gdb_command(GdbCommandParams params) {
  return with_debug_session(*debug_session, [&](DebugSession& s) { return s.raw_command(params.command); });
}

}  // namespace zav::mcp
