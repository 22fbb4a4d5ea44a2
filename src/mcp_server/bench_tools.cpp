// The bench tools: boards, serial port and builds. Thin adapters: they fill in
// what the call leaves out, call the boards and serial services and phrase
// one text.
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "mcp_server/json_rpc.h"
#include "mcp_server/mcp_server.h"
#include "tools/boards.h"
#include "tools/serial.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

json device_object(const tools::DetectedBoard& board) {
  return {{"board", board.name},
          {"fqbn", board.fqbn},
          {"port", board.port},
          {"product_id", board.product_id},
          {"vendor_id", board.vendor_id}};
}

}  // namespace

json devices_to_json(const std::vector<tools::DetectedBoard>& boards) {
  json devices = json::array();
  for (const auto& board : boards) devices.push_back(device_object(board));
  return devices;
}

std::string McpServer::list_devices() {
  return compact_json(json{{"devices", devices_to_json(tools::detect_usb_boards())}});
}

std::string McpServer::get_device_info(PortParam params) {
  auto port = tools::resolve_serial_port(params.port);
  if (!port.ok()) return compact_json(json{{"error", port.error().message()}});
  auto board = tools::find_board_on_port(*port);
  auto configured = load_default_device();
  uint32_t baud = configured.ok() ? configured->baud : tools::DEFAULT_SERIAL_BAUD;
  if (board) {
    json info = device_object(*board);
    info["baud"] = baud;
    return compact_json(info);
  }
  // No recognised board answers on the port: the configured device fills in.
  auto device = load_default_device();
  std::optional<std::string> board_name = device.ok() ? device->board : std::nullopt;
  std::optional<std::string> fqbn = device.ok() ? device->fqbn : std::nullopt;
  return compact_json(json{{"baud", baud},
                           {"board", board_name.value_or("Unknown")},
                           {"fqbn", fqbn.value_or("")},
                           {"port", *port},
                           {"product_id", ""},
                           {"vendor_id", ""}});
}

std::string McpServer::compile(CompileParams) { return not_available_text("compile"); }

std::string McpServer::flash(FlashParams) { return not_available_text("flash"); }

std::string McpServer::serial_read(SerialReadParams params) {
  return tools::capture_serial(params.duration_ms, params.port, params.baud);
}

std::string McpServer::serial_write(SerialWriteParams params) {
  return tools::write_to_port(params.data, params.port, params.baud);
}

std::string McpServer::reset_device(PortParam params) { return tools::reset_via_dtr(params.port); }

std::string McpServer::diagnose(DiagnoseParams) { return not_available_text("diagnose"); }

}  // namespace zav::mcp
