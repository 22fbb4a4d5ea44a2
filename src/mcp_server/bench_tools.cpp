// The bench tools: boards, serial port and builds. Thin adapters: they fill in
// what the call leaves out, call the boards and serial services and phrase
// one text.
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "base/json_text.h"
#include "mcp_server/mcp_server.h"
#include "mcp_server/serial_answers.h"
#include "tools/board_text.h"
#include "tools/boards.h"
#include "tools/build.h"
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
  return dump_json(json{{"devices", devices_to_json(tools::detect_usb_boards())}});
}

std::string McpServer::get_device_info(PortParam params) {
  auto port = tools::resolve_serial_port(params.port);
  if (!port.ok()) return dump_json(json{{"error", port.error().text()}});
  auto board = tools::find_board_on_port(*port);
  auto configured = load_default_device();
  uint32_t baud = configured.ok() ? configured->baud : tools::DEFAULT_SERIAL_BAUD;
  if (board) {
    json info = device_object(*board);
    info["baud"] = baud;
    return dump_json(info);
  }
  // No recognised board answers on the port: the configured device fills in.
  auto device = load_default_device();
  std::optional<std::string> board_name = device.ok() ? device->board : std::nullopt;
  std::optional<std::string> fqbn = device.ok() ? device->fqbn : std::nullopt;
  return dump_json(json{{"baud", baud},
                           {"board", board_name.value_or("Unknown")},
                           {"fqbn", fqbn.value_or("")},
                           {"port", *port},
                           {"product_id", ""},
                           {"vendor_id", ""}});
}

std::string McpServer::compile(CompileParams params) {
  std::string board = params.board ? std::move(*params.board) : tools::resolve_build_target();
  std::optional<std::filesystem::path> sketch;
  if (params.sketch) sketch = std::filesystem::path(std::move(*params.sketch));
  auto compiled = tools::compile_sketch(board, params.code, sketch);
  if (auto* error = std::get_if<tools::ToolError>(&compiled)) return "ERROR: " + error->to_string();
  // A build that ran and failed is still an answer: the JSON with "ok" false.
  return dump_json(tools::compile_result_json(std::get<tools::CompileOutcome>(compiled)));
}

std::string McpServer::flash(FlashParams params) {
  auto device = load_default_device();
  std::optional<std::string> default_port = device.ok() ? device->port : std::nullopt;

  std::string board = params.board ? std::move(*params.board) : tools::resolve_build_target();
  std::string port;
  if (params.port)
    port = std::move(*params.port);
  else if (default_port)
    port = *default_port;

  if (board.empty()) return "ERROR: Missing board (pass board= or run `zav init`)";
  if (port.empty()) return "ERROR: Missing port (pass port= or run `zav init`)";
  // Before the sketch is resolved: with PlatformIO that already writes the
  // project folder, whose platformio.ini would carry the board text.
  if (auto refusal = tools::check_board_text(board)) return "ERROR: " + *refusal;

  std::optional<std::filesystem::path> sketch;
  if (params.sketch) sketch = std::filesystem::path(std::move(*params.sketch));
  auto folder = tools::resolve_sketch_path(params.code, sketch);
  if (auto* error = std::get_if<tools::ToolError>(&folder)) return "ERROR: " + error->to_string();

  std::string text = tools::flash_sketch(std::get<std::filesystem::path>(folder), board, port);
  if (auto warning = services_.c_sdk_warning()) return "warning: " + *warning + "\n" + text;
  return text;
}

std::string McpServer::serial_read(SerialReadParams params) {
  return capture_answer(tools::capture_serial(params.duration_ms, params.port, params.baud));
}

std::string McpServer::serial_write(SerialWriteParams params) {
  return write_answer(tools::write_to_port(params.data, params.port, params.baud));
}

std::string McpServer::reset_device(PortParam params) { return reset_answer(tools::reset_via_dtr(params.port)); }

}  // namespace zav::mcp
