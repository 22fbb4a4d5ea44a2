// The `diagnose` tool: the local crash report for the text it is given, or
// for a capture from the board, as compact JSON.
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "mcp_server/adapters/serial_answers.h"
#include "mcp_server/catalogue/tool_catalogue.h"
#include "mcp_server/catalogue/tool_context.h"
#include "mcp_server/catalogue/tool_params.h"
#include "tools/crash/crash_capture.h"
#include "tools/crash/crash_report.h"
#include "tools/boards/serial.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

std::string refusal(const std::string& error) { return dump_json(json{{"error", error}, {"ok", false}}); }


std::string diagnose(const ToolContext& context, tools::DiagnoseRequest params) {
  std::string text;
  if (params.serial) {
    text = std::move(*params.serial);
  } else if (params.capture_ms) {
    auto captured = tools::capture_serial(context.snapshot, *params.capture_ms, params.port, params.baud);
    // A capture that failed read nothing: saying "no panic found" would pass
    // the failure off as a clean log.
    if (!captured) return refusal(port_error_text(captured.error()));
    text = std::move(*captured);
  }
  if (text.empty()) return refusal("provide serial_output= or capture_ms=");
  return dump_json(tools::crash_report_json(tools::diagnose_crash_log(text)));
}

}  // namespace

std::vector<ToolRow> diagnose_tools() {
  return {
      tool<tools::DiagnoseRequest, diagnose>("diagnose",
          "Classify an ESP32 crash locally — no login, no network, no API key. Pass serial_output= (crash text) "
          "or capture_ms= to capture from the attached board first. Returns STRUCTURED FACTS ONLY as JSON: "
          "crash_class, confidence, rationale, family, is_symptom, remediation_hint, extracted registers and raw "
          "backtrace addresses, and a raw excerpt. It deliberately does NOT write a root-cause explanation — YOU "
          "(the calling model) write the analysis from these facts, honoring is_symptom (e.g. a watchdog is a "
          "symptom: name what blocked; don't suggest feeding the watchdog) and remediation_hint. Backtrace "
          "addresses are unsymbolized; for server-side ELF symbolization use `repair` (requires login)."),
  };
}

}  // namespace zav::mcp
