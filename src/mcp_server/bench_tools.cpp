// The bench tools: boards, serial port and builds. Thin adapters: they fill in
// what the call leaves out, call the boards and serial services and phrase
// one text.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "config/config_snapshot.h"
#include "base/json_text.h"
#include "mcp_server/flash_answer.h"
#include "mcp_server/mcp_server.h"
#include "mcp_server/serial_answers.h"
#include "tools/board_text.h"
#include "tools/boards.h"
#include "tools/build.h"
#include "tools/serial.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

// A build's notices (a package repair) go to the server's standard error, the
// answer being the tool's text alone.
tools::BuildProgress build_progress() {
  tools::BuildProgress progress;
  progress.notice = [](const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  return progress;
}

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
  ConfigSnapshot snapshot = take_config_snapshot();
  std::string board = params.board ? std::move(*params.board) : tools::resolve_build_target(snapshot);
  std::optional<std::filesystem::path> sketch;
  if (params.sketch) sketch = std::filesystem::path(std::move(*params.sketch));
  auto compiled = tools::compile_sketch(tools::build_backend_for(snapshot.backend), board, params.code, sketch,
                                        build_progress());
  if (!compiled) return "ERROR: " + compiled.error().to_string();
  // A build that ran and failed is still an answer: the JSON with "ok" false.
  return dump_json(tools::compile_result_json(*compiled));
}

std::string McpServer::flash(FlashParams params) {
  ConfigSnapshot snapshot = take_config_snapshot();
  const tools::BuildBackend& backend = tools::build_backend_for(snapshot.backend);
  tools::FlashTarget target = tools::resolve_flash_target(snapshot, std::move(params.board), std::move(params.port));
  if (target.board.empty()) return "ERROR: Missing board (pass board= or run `zav init`)";
  if (target.port.empty()) return "ERROR: Missing port (pass port= or run `zav init`)";
  // Before the sketch is resolved: with PlatformIO that already writes the
  // project folder, whose platformio.ini would carry the board text.
  if (auto checked = tools::check_board_text(target.board); !checked) return "ERROR: " + checked.error().message();

  std::optional<std::filesystem::path> sketch;
  if (params.sketch) sketch = std::filesystem::path(std::move(*params.sketch));
  auto folder = backend.resolve_sketch(params.code, sketch);
  if (!folder) return "ERROR: " + folder.error().to_string();

  std::string text = flash_answer_text(tools::flash_sketch(backend, {*folder, target.board, target.port},
                                                           tools::RunMode::captured, build_progress()));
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
