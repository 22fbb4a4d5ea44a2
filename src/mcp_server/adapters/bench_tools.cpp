// The bench tools: boards, serial port and builds. Thin adapters: they fill in
// what the call leaves out, call the boards and serial services and phrase
// one text.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "mcp_server/adapters/bench_tools.h"

#include "base/json_text.h"
#include "config/config_snapshot.h"
#include "mcp_server/adapters/build_words.h"
#include "mcp_server/adapters/flash_answer.h"
#include "mcp_server/adapters/serial_answers.h"
#include "mcp_server/catalogue/tool_catalogue.h"
#include "tools/boards/board_text.h"
#include "tools/boards/boards.h"
#include "tools/build/build.h"
#include "tools/boards/serial.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

// A build's notices (a package repair) go to the server's standard error, the
// answer being the tool's text alone.
tools::BuildProgress build_progress() {
  tools::BuildProgress progress;
  // The line and its newline go out in one fwrite and are flushed, so each notice reaches standard
  // error whole and at once.
  progress.notice = [](const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  return progress;
}

json device_object(const tools::DetectedBoard& board) {
  // The five keys shared by list_devices and get_device_info, which adds "baud".
  return {{"board", board.name},
          {"fqbn", board.fqbn},
          {"port", board.port},
          {"product_id", board.product_id},
          {"vendor_id", board.vendor_id}};
}

}  // namespace

json devices_to_json(const std::vector<tools::DetectedBoard>& boards) {
  json devices = json::array();
  // Boards keep the order they were given in.
  for (const auto& board : boards) devices.push_back(device_object(board));
  return devices;
}

std::string list_devices(const ToolContext&) {
  // Detects the boards afresh on each call and wraps them as {"devices": [...]}.
  return dump_json(json{{"devices", devices_to_json(tools::detect_usb_boards())}});
}

std::string get_device_info(const ToolContext& context, PortParam params) {
  const ConfigSnapshot& snapshot = context.snapshot;
  // A port that cannot be resolved answers with a JSON "error" object, not an "ERROR:" text.
  auto port = tools::resolve_serial_port(snapshot, params.port);
  if (!port.ok()) return dump_json(json{{"error", port_error_text(port.error())}});
  auto board = tools::find_board_on_port(*port);
  // The call gives no baud, so it comes from the snapshot alone.
  uint32_t baud = tools::resolve_serial_baud(snapshot, std::nullopt);
  if (board) {
    json info = device_object(*board);
    info["baud"] = baud;
    return dump_json(info);
  }
  // No recognised board answers on the port: the configured device fills in.
  const DeviceConfig& device = snapshot.config.default_device;
  // Same keys as a detected board plus "baud"; a board missing from the configuration reads
  // "Unknown", and both ids are empty.
  return dump_json(json{{"baud", baud},
                           {"board", device.board.value_or("Unknown")},
                           {"fqbn", device.fqbn.value_or("")},
                           {"port", *port},
                           {"product_id", ""},
                           {"vendor_id", ""}});
}

std::string compile(const ToolContext& context, CompileParams params) {
  // A call without board= builds for the snapshot's build target.
  std::string board = params.board ? std::move(*params.board) : tools::resolve_build_target(context.snapshot);
  std::optional<std::filesystem::path> sketch;
  if (params.sketch) sketch = std::filesystem::path(std::move(*params.sketch));
  // The build backend is the one the snapshot names.
  auto compiled = tools::compile_sketch(tools::build_backend_for(context.snapshot.backend), board, params.code, sketch,
                                        build_progress());
  // Only a build that could not run becomes an "ERROR:" text.
  if (!compiled) return "ERROR: " + build_error_text(compiled.error());
  // A build that ran and failed is still an answer: the JSON with "ok" false.
  return dump_json(tools::compile_result_json(*compiled));
}

std::string flash(const ToolContext& context, FlashParams params) {
  const tools::BuildBackend& backend = tools::build_backend_for(context.snapshot.backend);
  tools::FlashTarget target =
      tools::resolve_flash_target(context.snapshot, std::move(params.board), std::move(params.port));
  // Board is checked before port, so with both missing only the board is reported.
  if (target.board.empty()) return "ERROR: Missing board (pass board= or run `zav init`)";
  if (target.port.empty()) return "ERROR: Missing port (pass port= or run `zav init`)";
  // Before the sketch is resolved: with PlatformIO that already writes the
  // project folder, whose platformio.ini would carry the board text.
  if (auto checked = tools::check_board_text(target.board); !checked) return "ERROR: " + checked.error().message();

  std::optional<std::filesystem::path> sketch;
  if (params.sketch) sketch = std::filesystem::path(std::move(*params.sketch));
  // code= or sketch= is resolved to a project folder; a failure there is phrased like a build
  // error.
  auto folder = backend.resolve_sketch(params.code, sketch);
  if (!folder) return "ERROR: " + build_error_text(folder.error());

  // The flash runs in captured mode, and flash_answer_text phrases its outcome as the answer.
  std::string text = flash_answer_text(tools::flash_sketch(backend, {*folder, target.board, target.port},
                                                           tools::RunMode::captured, build_progress()));
  // A stale C SDK warning goes on its own line before the flash answer, which still follows in
  // full.
  if (auto warning = context.services.c_sdk_warning()) return "warning: " + *warning + "\n" + text;
  return text;
}

std::string serial_read(const ToolContext& context, SerialReadParams params) {
  // The serial tools pass the call's parameters and the snapshot on, and their outcomes are
  // phrased by the serial answer helpers.
  return capture_answer(tools::capture_serial(context.snapshot, params.duration_ms, params.port, params.baud));
}

std::string serial_write(const ToolContext& context, SerialWriteParams params) {
  return write_answer(tools::write_to_port(context.snapshot, params.data, params.port, params.baud));
}

std::string reset_device(const ToolContext& context, PortParam params) {
  return reset_answer(tools::reset_via_dtr(context.snapshot, params.port));
}

std::vector<ToolRow> bench_tools() {
  // The rows in the order they are offered; a tool without parameters is given by its function
  // alone, and each description is the text a client reads to choose the tool.
  return {
      tool<list_devices>("list_devices",
          "List all connected USB/serial devices with board identification"),
      tool<CompileParams, compile>("compile",
          "Compile a sketch ONLY — no board or port needed. Use this to verify a sketch builds. Pass sketch= "
          "(path to a .ino file or folder, preferred) or code=. board= defaults to the configured FQBN. Returns "
          "JSON: {ok, fqbn, elf, image, artifacts, errors, output}."),
      tool<FlashParams, flash>("flash",
          "Compile AND upload a sketch to the connected board (needs a port). To only check that a sketch builds, "
          "use `compile` instead. Pass sketch= (path, preferred) or code=. Returns OK: on success or ERROR: on "
          "failure."),
      tool<SerialReadParams, serial_read>("serial_read",
          "Capture serial output from the device for a given duration. Returns captured text or ERROR:."),
      tool<SerialWriteParams, serial_write>("serial_write",
          "Send a string to the device over serial. Returns OK: wrote N bytes or ERROR:."),
      tool<PortParam, reset_device>("reset_device",
          "Toggle DTR to hardware-reset the board. Returns OK: or ERROR:."),
      tool<PortParam, get_device_info>("get_device_info",
          "Return detailed information about the connected device as JSON"),
  };
}

}  // namespace zav::mcp
