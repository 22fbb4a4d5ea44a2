/*
 * Builds the table of the MCP tools this server offers, each with its name, description, input
 * schema and a handler that calls the McpServer method of the same name. The macros turn every row
 * of kCatalogue into a CatalogueEntry, stringifying the method name so the listed name and the
 * called method cannot differ; build_tool_router copies the rows into a map keyed by name, and
 * tool_catalogue keeps one such map for the process. A request's arguments go through with_params,
 * which reads them into the tool's parameter record before the method runs, or through
 * without_params, which skips them.
 */
#include "mcp_server/tool_catalogue.h"

#include "mcp_server/mcp_server.h"
#include "mcp_server/tool_params.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

// Binds a parameter record type and a server method taking it into one plain function, so a
// handler fits the ToolHandler pointer type with no captured state; each tool gets its own
// instantiation.
template <class P, std::string (McpServer::*Method)(P)>
ToolOutcome with_params(McpServer& server, const json* arguments) {
  auto read = extract_tool_params<P>(arguments);
  // When the arguments do not fit P, the ParamError becomes the outcome and the server method is
  // never called.
  if (!read) return std::move(read).error();
  // The read record is moved into the method, which takes it by value; the returned text becomes
  // the successful outcome.
  return (server.*Method)(std::move(read).value());
}

// Tools without parameters never look at the arguments.
template <std::string (McpServer::*Method)()>
ToolOutcome without_params(McpServer& server, const json*) {
  // The arguments pointer is ignored, so whatever arguments a client sends to such a tool are
  // never checked.
  return (server.*Method)();
}

// One row of the catalogue as written in source; build_tool_router turns it into a ToolRoute.
struct CatalogueEntry {
  const char* name;
  const char* description;
  // A function rather than a schema, so the JSON is produced when build_tool_router calls it, not
  // when this array is initialized.
  std::shared_ptr<const json> (*schema)();  // null: no parameters
  ToolHandler handler;
  // No row in kCatalogue sets this to false, so every route built here may block.
  bool may_block = true;
  // Set only by ZAV_DEBUG_TOOL_QUICK, whose lambda calls the name##_at_once twin of the method; it
  // captures nothing, so it converts to this function pointer, and the row keeps its regular
  // handler as well.
  QuickToolHandler quick = nullptr;
};

// #name serves as both the tool name and the McpServer method, so adding a row needs a method of
// exactly that name taking Params by value and returning std::string.
#define ZAV_TOOL(name, Params, description) \
  CatalogueEntry{#name, description, &tool_params_schema<Params>, &with_params<Params, &McpServer::name>}
// Rows with no parameters leave schema null, which build_tool_router replaces with the empty
// object schema.
#define ZAV_TOOL_NO_PARAMS(name, description) \
  CatalogueEntry{#name, description, nullptr, &without_params<&McpServer::name>}
// The debug tools wait on GDB like any other tool that talks to a board.
#define ZAV_DEBUG_TOOL(name, Params, description) ZAV_TOOL(name, Params, description)
#define ZAV_DEBUG_TOOL_NO_PARAMS(name, description) ZAV_TOOL_NO_PARAMS(name, description)
// Debug tools that answer at once when no debug session is held or busy.
#define ZAV_DEBUG_TOOL_QUICK(name, description)                                                    \
  CatalogueEntry{#name, description, nullptr, &without_params<&McpServer::name>, true,             \
                 [](McpServer& server) { return server.name##_at_once(); }}

// The 34 tools in the order the catalogue is built.
const CatalogueEntry kCatalogue[] = {
    ZAV_TOOL_NO_PARAMS(list_devices, "List all connected USB/serial devices with board identification"),
    ZAV_TOOL(compile, CompileParams,
             "Compile a sketch ONLY — no board or port needed. Use this to verify a sketch builds. Pass sketch= "
             "(path to a .ino file or folder, preferred) or code=. board= defaults to the configured FQBN. Returns "
             "JSON: {ok, fqbn, elf, image, artifacts, errors, output}."),
    ZAV_TOOL(flash, FlashParams,
             "Compile AND upload a sketch to the connected board (needs a port). To only check that a sketch builds, "
             "use `compile` instead. Pass sketch= (path, preferred) or code=. Returns OK: on success or ERROR: on "
             "failure."),
    ZAV_TOOL(serial_read, SerialReadParams,
             "Capture serial output from the device for a given duration. Returns captured text or ERROR:."),
    ZAV_TOOL(serial_write, SerialWriteParams,
             "Send a string to the device over serial. Returns OK: wrote N bytes or ERROR:."),
    ZAV_TOOL(reset_device, PortParam, "Toggle DTR to hardware-reset the board. Returns OK: or ERROR:."),
    ZAV_TOOL(get_device_info, PortParam, "Return detailed information about the connected device as JSON"),
    ZAV_TOOL(authenticate, AuthLoginParams,
             "Log in to the zav diagnosis server. Provide email+password for a direct login, or omit both to open "
             "the browser login page — then call complete_authentication once you have signed in."),
    ZAV_TOOL(complete_authentication, CompleteAuthParams,
             "Wait for a browser login started by authenticate() to complete and save the tokens. Optional timeout "
             "in seconds (default 120)."),
    ZAV_TOOL_NO_PARAMS(auth_clear,
                       "Force-clear stored auth tokens locally without calling the server. Use when the server is "
                       "unreachable or tokens are corrupted."),
    ZAV_TOOL(auth_reconnect, AuthLoginParams,
             "Re-authenticate with the diagnosis server and re-register the MCP connection in Claude Code. Provide "
             "email+password for direct login, or omit both for browser OAuth. Restart Claude Code afterwards."),
    ZAV_TOOL_NO_PARAMS(auth_logout, "Log out from the zav diagnosis server and clear stored tokens."),
    ZAV_TOOL_NO_PARAMS(auth_status,
                       "Return authentication status for the zav diagnosis server. Call this before `repair` to "
                       "check whether the user is logged in."),
    ZAV_TOOL(repair, RepairParams,
             "Send serial/crash output to the zav diagnosis server and return a structured diagnosis as JSON. "
             "Requires prior authentication — run `zav auth login` from the terminal if not yet logged in."),
    ZAV_TOOL(diagnose, tools::DiagnoseRequest,
             "Classify an ESP32 crash locally — no login, no network, no API key. Pass serial_output= (crash text) "
             "or capture_ms= to capture from the attached board first. Returns STRUCTURED FACTS ONLY as JSON: "
             "crash_class, confidence, rationale, family, is_symptom, remediation_hint, extracted registers and raw "
             "backtrace addresses, and a raw excerpt. It deliberately does NOT write a root-cause explanation — YOU "
             "(the calling model) write the analysis from these facts, honoring is_symptom (e.g. a watchdog is a "
             "symptom: name what blocked; don't suggest feeding the watchdog) and remediation_hint. Backtrace "
             "addresses are unsymbolized; for server-side ELF symbolization use `repair` (requires login)."),
    ZAV_TOOL(ota_deploy, tools::OtaDeployment,
             "Ship a compiled firmware .bin to a field device group over-the-air via the zav platform (staged, "
             "signed rollout). bin_path should be the `image` path returned by the `compile` tool — compile first, "
             "then deploy. version must be 3-part semver (e.g. 1.2.0) and greater than the fleet's current version "
             "(devices refuse downgrades). Requires platform login — on a not-authenticated error, call "
             "`authenticate`. Returns JSON {deployment_id, version, delivered, failed, skipped}; track progress "
             "with `ota_status` or `fleet_status`."),
    ZAV_TOOL(ota_status, DeploymentIdParam,
             "Per-device progress of one OTA deployment (the project's latest if deployment_id is omitted). Returns "
             "JSON {ok, deployment, jobs}; each job has device_id, status "
             "(pending|downloading|verifying|committed|rolled_back|timed_out) and progress 0-100. Requires platform "
             "login."),
    ZAV_TOOL_NO_PARAMS(ota_deployments,
                       "Recent OTA deployments + deployable firmware versions for your project. Requires platform "
                       "login."),
    ZAV_TOOL_NO_PARAMS(ota_devices,
                       "Enrolled FIELD devices with online/offline status, current firmware version, and OTA "
                       "enrollment state. Requires platform login. (For USB-attached bench boards use "
                       "`list_devices` instead.)"),
    ZAV_TOOL(fleet_status, DeploymentIdParam,
             "One-shot fleet snapshot: enrolled devices merged with the latest (or given) OTA deployment's "
             "per-device jobs — JSON {ok, devices:[{..., job, active_job}], deployment, jobs}. Requires platform "
             "login. For a live-updating view the user can run `zav fleet --watch` in a terminal."),
    ZAV_DEBUG_TOOL(debug_start, tools::DebugStartRequest,
             "Start a live on-chip debug session: launch OpenOCD + GDB over JTAG/SWD, load the last build's "
             "firmware.elf for symbols, and reset+halt the target. Works for ESP32-S3/C3/C6 (built-in USB-JTAG) and "
             "STM32 (ST-Link); the board is auto-detected from USB. Pass elf= for a specific ELF, board= to pick "
             "the chip, interface= for an external probe. Returns session info (chip, halt state, current frame)."),
    ZAV_DEBUG_TOOL_QUICK(debug_stop, "Stop the live debug session and shut down OpenOCD + GDB"),
    ZAV_DEBUG_TOOL_QUICK(get_session_info,
                       "Report whether a debug session is active, the chip, halt state, and the current frame"),
    ZAV_DEBUG_TOOL_NO_PARAMS(get_call_stack,
                       "Current call stack with function, file, and line for each frame (target must be halted)"),
    ZAV_DEBUG_TOOL(get_variables, GetVariablesParams,
             "Local variables and arguments in a frame (default frame 0). Target must be halted."),
    ZAV_DEBUG_TOOL(expand_variable, ExpandVariableParams,
             "Expand a struct/array/pointer expression into its children (target must be halted)"),
    ZAV_DEBUG_TOOL_NO_PARAMS(get_registers,
                       "Read the core CPU registers (target must be halted). Returns name → hex value."),
    ZAV_DEBUG_TOOL(get_memory, GetMemoryParams,
             "Read raw memory as a hex dump. address is a hex string or expression; count is bytes (default 64). "
             "Target must be halted."),
    ZAV_DEBUG_TOOL(evaluate, EvaluateParams,
             "Evaluate a C/C++ expression in the current frame (GDB syntax). Target must be halted."),
    ZAV_DEBUG_TOOL(set_breakpoint, SetBreakpointParams,
             "Set a breakpoint at a source location (file:line) or function name"),
    ZAV_DEBUG_TOOL_NO_PARAMS(pause_execution, "Halt the running target"),
    ZAV_DEBUG_TOOL_NO_PARAMS(continue_execution, "Resume the halted target"),
    ZAV_DEBUG_TOOL(step, StepParams, "Step the halted target: kind = over (next line) | into (step in) | out (finish frame)"),
    ZAV_DEBUG_TOOL(gdb_command, GdbCommandParams,
             "Run a raw GDB command (escape hatch). MI commands (starting with '-') return structured results; plain "
             "console commands return text output."),
};

#undef ZAV_TOOL
#undef ZAV_TOOL_NO_PARAMS
#undef ZAV_DEBUG_TOOL
#undef ZAV_DEBUG_TOOL_NO_PARAMS
#undef ZAV_DEBUG_TOOL_QUICK

}  // namespace

// Dereferences input_schema, so the definition must hold a schema, as every route from
// build_tool_router does.
json ToolDefinition::to_json() const {
  return {{"name", name}, {"description", description}, {"inputSchema", *input_schema}};
}

// nlohmann::json keeps object keys sorted, so this prints as {"properties":{},"type":"object"}
// whatever order is written here.
json empty_object_schema() { return {{"properties", json::object()}, {"type", "object"}}; }

// Builds a fresh map on each call; tool_catalogue calls it once and keeps the result.
ToolRouter build_tool_router() {
  ToolRouter router;
  // One slot per row, so inserting all rows causes no rehash.
  router.reserve(std::size(kCatalogue));
  for (const auto& entry : kCatalogue) {
    // Each parameterless tool gets its own shared copy of the empty schema; a tool with parameters
    // gets whatever its schema function returns.
    auto schema = entry.schema ? entry.schema() : std::make_shared<const json>(empty_object_schema());
    // With insert_or_assign, a name listed twice keeps only the later row.
    router.insert_or_assign(entry.name, ToolRoute{{entry.name, entry.description, std::move(schema)}, entry.handler, entry.may_block,
                                                   entry.quick});
  }
  return router;
}

const ToolRouter& tool_catalogue() {
  // A function-local static: C++ runs build_tool_router once, at the first call, and any thread
  // calling meanwhile waits for it; later calls return the same map.
  static const ToolRouter catalogue = build_tool_router();
  return catalogue;
}

}  // namespace zav::mcp
