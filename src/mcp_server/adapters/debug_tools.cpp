// The on-chip debug tools: the one debug-session slot of the server process
// and how a session operation's value or error becomes the tool's text.
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "config/config_snapshot.h"
#include "mcp_server/adapters/debug_words.h"
#include "mcp_server/catalogue/tool_catalogue.h"
#include "mcp_server/catalogue/tool_context.h"
#include "mcp_server/catalogue/tool_params.h"
#include "tools/debug/debug_session.h"

namespace zav::mcp {
namespace {

using nlohmann::json;
using tools::DebugSession;

// What every session operation answers when the slot holds no session.
constexpr const char* kNoSession = "ERROR: no active debug session — call debug_start first";

std::string error_text(const Error& error) { return "ERROR: " + error.message(); }

// A successful value is dumped as compact JSON; a failure becomes "ERROR: " and its message.
std::string answer_text(const Result<json>& value) { return value ? dump_json(*value) : error_text(value.error()); }

// Runs `operation` on the held session under the slot's lock, which stays
// held for the whole exchange with GDB and the rendering.
template <class Operation>
std::string with_debug_session(DebugSessionSlot& slot, Operation operation) {
  // A second debug tool call waits here until the first has finished talking to GDB, so commands
  // never interleave on one session.
  std::lock_guard lock(slot.mutex);
  // The check runs under the same lock that debug_start and debug_stop take to swap the session,
  // so the session cannot be replaced while an operation runs.
  if (!slot.session) return kNoSession;
  return answer_text(operation(*slot.session));
}


std::string debug_start(const ToolContext& context, tools::DebugStartRequest params) {
  // Planning reads only the snapshot and the request, and does this before anything held is
  // touched. If planning fails, the running session keeps going.
  tools::DebugLookup lookup = tools::read_debug_lookup(context.snapshot);
  auto plan = tools::plan_debug_session(lookup, params);
  // A setup failure is reported with the shared text from debug_words, not with the raw failure.
  if (!plan) return error_text(debug_setup_error(plan.error()));
  // The held session's OpenOCD holds the GDB port the new one needs: end it
  // before the new start, or GDB would connect to the old server.
  std::shared_ptr<DebugSession> previous;
  {
    // First critical section: the slot is emptied and the old session is quit while the lock is
    // held.
    std::lock_guard lock(context.debug_session.mutex);
    previous = std::exchange(context.debug_session.session, nullptr);
    if (previous) previous->quit();
  }
  // The launch runs without the lock. Meanwhile other tool calls see an empty slot and answer with
  // kNoSession instead of blocking.
  auto started = tools::launch_debug_session(*plan);
  // When the launch fails, the slot stays empty, because the previous session was already ended
  // above.
  if (!started) return error_text(started.error());
  std::shared_ptr<DebugSession> session = std::move(*started);
  // The summary is read before the session is published, so no other call can run against it
  // first.
  json summary = session->info();
  std::shared_ptr<DebugSession> overlapping;
  {
    // Second critical section: if another debug_start published a session while this one launched,
    // that session is quit and replaced. The last session to be published wins.
    std::lock_guard lock(context.debug_session.mutex);
    overlapping = std::exchange(context.debug_session.session, session);
    if (overlapping) overlapping->quit();
  }
  return dump_json(summary);
}

// Waits for any running operation, then empties the slot and quits the session under the lock. An
// empty slot is not an error.
std::string debug_stop(const ToolContext& context) {
  std::lock_guard lock(context.debug_session.mutex);
  std::shared_ptr<DebugSession> held = std::exchange(context.debug_session.session, nullptr);
  if (!held) return "OK: no active debug session";
  held->quit();
  return "OK: debug session stopped";
}

// Answers without waiting only when the lock is free and the slot is empty. Otherwise it returns
// nullopt and gives no immediate answer.
std::optional<std::string> debug_stop_at_once(const ToolParts& parts) {
  // Stopping a held session waits on GDB, and a busy slot on the tool that holds it.
  std::unique_lock lock(parts.debug_session.mutex, std::try_to_lock);
  // A busy lock and a held session both give nullopt, because stopping would have to wait on GDB.
  if (!lock.owns_lock() || parts.debug_session.session) return std::nullopt;
  return "OK: no active debug session";
}

std::optional<std::string> get_session_info_at_once(const ToolParts& parts) {
  std::unique_lock lock(parts.debug_session.mutex, std::try_to_lock);
  if (!lock.owns_lock() || parts.debug_session.session) return std::nullopt;
  // The same JSON that get_session_info gives with no session, so both paths read alike.
  return dump_json(json{{"active", false}, {"halted", false}});
}

std::string get_session_info(const ToolContext& context) {
  std::lock_guard lock(context.debug_session.mutex);
  if (!context.debug_session.session) return dump_json(json{{"active", false}, {"halted", false}});
  return dump_json(context.debug_session.session->info());
}

// Each tool from here on is one call on the held session through with_debug_session, which
// supplies the lock, the no-session answer and the JSON or error text.
std::string get_call_stack(const ToolContext& context) {
  return with_debug_session(context.debug_session, [](DebugSession& s) { return s.backtrace(); });
}

std::string get_variables(const ToolContext& context, GetVariablesParams params) {
  // The frame number is passed on unchanged; its default is set by the parameter type.
  return with_debug_session(context.debug_session, [&](DebugSession& s) { return s.variables(params.frame); });
}

std::string expand_variable(const ToolContext& context, ExpandVariableParams params) {
  return with_debug_session(context.debug_session,
                            [&](DebugSession& s) { return s.expand_variable(params.expression); });
}

std::string get_registers(const ToolContext& context) {
  return with_debug_session(context.debug_session, [](DebugSession& s) { return s.registers(); });
}

std::string get_memory(const ToolContext& context, GetMemoryParams params) {
  // The address text and the byte count go to read_memory as given.
  return with_debug_session(context.debug_session,
                            [&](DebugSession& s) { return s.read_memory(params.address, params.count); });
}

std::string evaluate(const ToolContext& context, EvaluateParams params) {
  return with_debug_session(context.debug_session, [&](DebugSession& s) { return s.evaluate(params.expression); });
}

std::string set_breakpoint(const ToolContext& context, SetBreakpointParams params) {
  return with_debug_session(context.debug_session, [&](DebugSession& s) { return s.set_breakpoint(params.location); });
}

std::string pause_execution(const ToolContext& context) {
  return with_debug_session(context.debug_session, [](DebugSession& s) { return s.pause(); });
}

std::string continue_execution(const ToolContext& context) {
  return with_debug_session(context.debug_session, [](DebugSession& s) { return s.continue_execution(); });
}

std::string step(const ToolContext& context, StepParams params) {
  return with_debug_session(context.debug_session, [&](DebugSession& s) { return s.step(params.kind); });
}

std::string gdb_command(const ToolContext& context, GdbCommandParams params) {
  return with_debug_session(context.debug_session, [&](DebugSession& s) { return s.raw_command(params.command); });
}

}  // namespace

// Only debug_stop and get_session_info are quick tools with an at-once companion. Every other tool
// waits for the slot's lock.
std::vector<ToolRow> debug_tools() {
  return {
      tool<tools::DebugStartRequest, debug_start>("debug_start",
          "Start a live on-chip debug session: launch OpenOCD + GDB over JTAG/SWD, load the last build's "
          "firmware.elf for symbols, and reset+halt the target. Works for ESP32-S3/C3/C6 (built-in USB-JTAG) and "
          "STM32 (ST-Link); the board is auto-detected from USB. Pass elf= for a specific ELF, board= to pick "
          "the chip, interface= for an external probe. Returns session info (chip, halt state, current frame)."),
      quick_tool<debug_stop, debug_stop_at_once>("debug_stop",
          "Stop the live debug session and shut down OpenOCD + GDB"),
      quick_tool<get_session_info, get_session_info_at_once>("get_session_info",
          "Report whether a debug session is active, the chip, halt state, and the current frame"),
      tool<get_call_stack>("get_call_stack",
          "Current call stack with function, file, and line for each frame (target must be halted)"),
      tool<GetVariablesParams, get_variables>("get_variables",
          "Local variables and arguments in a frame (default frame 0). Target must be halted."),
      tool<ExpandVariableParams, expand_variable>("expand_variable",
          "Expand a struct/array/pointer expression into its children (target must be halted)"),
      tool<get_registers>("get_registers",
          "Read the core CPU registers (target must be halted). Returns name → hex value."),
      tool<GetMemoryParams, get_memory>("get_memory",
          "Read raw memory as a hex dump. address is a hex string or expression; count is bytes (default 64). "
          "Target must be halted."),
      tool<EvaluateParams, evaluate>("evaluate",
          "Evaluate a C/C++ expression in the current frame (GDB syntax). Target must be halted."),
      tool<SetBreakpointParams, set_breakpoint>("set_breakpoint",
          "Set a breakpoint at a source location (file:line) or function name"),
      tool<pause_execution>("pause_execution",
          "Halt the running target"),
      tool<continue_execution>("continue_execution",
          "Resume the halted target"),
      tool<StepParams, step>("step",
          "Step the halted target: kind = over (next line) | into (step in) | out (finish frame)"),
      tool<GdbCommandParams, gdb_command>("gdb_command",
          "Run a raw GDB command (escape hatch). MI commands (starting with '-') return structured results; plain "
          "console commands return text output."),
  };
}

}  // namespace zav::mcp
