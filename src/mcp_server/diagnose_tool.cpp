// The `diagnose` tool: the local crash report for the text it is given, or
// for a capture from the board, as compact JSON.
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "mcp_server/mcp_server.h"
#include "tools/crash_capture.h"
#include "tools/crash_report.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

std::string refusal(const std::string& error) { return dump_json(json{{"error", error}, {"ok", false}}); }

}  // namespace

std::string McpServer::diagnose(tools::DiagnoseRequest params) {
  std::string text;
  if (params.serial) {
    text = std::move(*params.serial);
  } else if (params.capture_ms) {
    auto captured = tools::capture_crash_text(*params.capture_ms, params.port, params.baud);
    // A capture that failed read nothing: saying "no panic found" would pass
    // the failure off as a clean log.
    if (!captured) return refusal(captured.error().message());
    text = std::move(*captured);
  }
  if (text.empty()) return refusal("provide serial_output= or capture_ms=");
  return dump_json(tools::crash_report_json(tools::diagnose_crash_log(text)));
}

}  // namespace zav::mcp
