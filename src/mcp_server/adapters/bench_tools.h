#pragma once
// The bench tools' adapters: boards, serial port and builds. Each gives the
// one text of its result.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_server/catalogue/tool_context.h"
#include "mcp_server/catalogue/tool_params.h"
#include "tools/boards/boards.h"

namespace zav::mcp {

std::string list_devices(const ToolContext& context);
std::string compile(const ToolContext& context, CompileParams params);
std::string flash(const ToolContext& context, FlashParams params);
std::string serial_read(const ToolContext& context, SerialReadParams params);
std::string serial_write(const ToolContext& context, SerialWriteParams params);
std::string reset_device(const ToolContext& context, PortParam params);
std::string get_device_info(const ToolContext& context, PortParam params);

// One device object per board, in order: "board", "fqbn", "port", "product_id", "vendor_id".
nlohmann::json devices_to_json(const std::vector<tools::DetectedBoard>& boards);

}  // namespace zav::mcp
