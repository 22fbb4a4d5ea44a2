// The on-chip debug tools; they arrive with the debugging subsystem.
#include "mcp_server/mcp_server.h"

namespace zav::mcp {

std::string McpServer::debug_start(DebugStartParams) { return not_available_text("debug_start"); }

std::string McpServer::debug_stop() { return not_available_text("debug_stop"); }

std::string McpServer::get_session_info() { return not_available_text("get_session_info"); }

std::string McpServer::get_call_stack() { return not_available_text("get_call_stack"); }

std::string McpServer::get_variables(GetVariablesParams) { return not_available_text("get_variables"); }

std::string McpServer::expand_variable(ExpandVariableParams) { return not_available_text("expand_variable"); }

std::string McpServer::get_registers() { return not_available_text("get_registers"); }

std::string McpServer::get_memory(GetMemoryParams) { return not_available_text("get_memory"); }

std::string McpServer::evaluate(EvaluateParams) { return not_available_text("evaluate"); }

std::string McpServer::set_breakpoint(SetBreakpointParams) { return not_available_text("set_breakpoint"); }

std::string McpServer::pause_execution() { return not_available_text("pause_execution"); }

std::string McpServer::continue_execution() { return not_available_text("continue_execution"); }

std::string McpServer::step(StepParams) { return not_available_text("step"); }

std::string McpServer::gdb_command(GdbCommandParams) { return not_available_text("gdb_command"); }

}  // namespace zav::mcp
