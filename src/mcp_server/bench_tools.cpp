// The bench tools: boards, serial port and builds.
#include "mcp_server/mcp_server.h"

namespace zav::mcp {

std::string McpServer::list_devices() { return not_available_text("list_devices"); }

std::string McpServer::get_device_info(PortParam) { return not_available_text("get_device_info"); }

std::string McpServer::compile(CompileParams) { return not_available_text("compile"); }

std::string McpServer::flash(FlashParams) { return not_available_text("flash"); }

std::string McpServer::serial_read(SerialReadParams) { return not_available_text("serial_read"); }

std::string McpServer::serial_write(SerialWriteParams) { return not_available_text("serial_write"); }

std::string McpServer::reset_device(PortParam) { return not_available_text("reset_device"); }

std::string McpServer::diagnose(DiagnoseParams) { return not_available_text("diagnose"); }

}  // namespace zav::mcp
