/*
 * Declares the structs that the MCP tools' arguments are read into, one explicit param_record
 * specialization for each struct, and further specializations for the tools:: requests
 * DiagnoseRequest, OtaDeployment and DebugStartRequest that some tools take directly.
 */
#pragma once
// The parameter records of the MCP tools. Each is declared once, in
// tool_params.cpp, and that declaration drives both the reading of a call's
// arguments and the record's input schema. A tool that takes the same request
// as a command or a mechanism takes that request's own record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp_server/catalogue/param_record.h"
#include "tools/crash/crash_capture.h"
#include "tools/debug/debug_start_request.h"
#include "tools/cloud/ota_client.h"

namespace zav::mcp {

// sketch and code are both optional; the struct does not hold which of them a call gave.
struct FlashParams {
  std::optional<std::string> sketch;
  std::optional<std::string> code;
  std::optional<std::string> board;
  std::optional<std::string> port;
};

struct CompileParams {
  std::optional<std::string> sketch;
  std::optional<std::string> code;
  std::optional<std::string> board;
};

// duration_ms starts at zero here; its default of 3000 comes from the record, not from the struct.
struct SerialReadParams {
  uint64_t duration_ms{};
  std::optional<std::string> port;
  // An unset baud leaves the rate to the configuration, as the shared description says.
  std::optional<uint32_t> baud;
};

struct SerialWriteParams {
  std::string data;
  std::optional<std::string> port;
  std::optional<uint32_t> baud;
};

struct PortParam {
  std::optional<std::string> port;
};

struct RepairParams {
  std::string serial_output;
  std::optional<std::string> build_id;
  std::optional<std::string> board;
};

struct AuthLoginParams {
  std::optional<std::string> email;
  std::optional<std::string> password;
};

// timeout is in seconds; the record supplies 120 when the argument is absent.
struct CompleteAuthParams {
  uint32_t timeout{};
};

struct DeploymentIdParam {
  std::optional<std::string> deployment_id;
};

struct GetVariablesParams {
  int64_t frame{};
};

struct ExpandVariableParams {
  std::string expression;
};

struct GetMemoryParams {
  std::string address;
  // count is a byte count, 64 by the record's default.
  int64_t count{};
};

struct EvaluateParams {
  std::string expression;
};

struct SetBreakpointParams {
  std::string location;
};

struct StepParams {
  // kind is empty in a bare struct; "over" comes from the record.
  std::string kind;
};

struct GdbCommandParams {
  std::string command;
};

// The declarations, defined in tool_params.cpp.
template <>
const ParamRecord<FlashParams>& param_record<FlashParams>();
// Each specialization must be declared before any use, or a caller would instantiate the primary
// template in its place.
template <>
const ParamRecord<CompileParams>& param_record<CompileParams>();
template <>
const ParamRecord<SerialReadParams>& param_record<SerialReadParams>();
template <>
const ParamRecord<SerialWriteParams>& param_record<SerialWriteParams>();
template <>
const ParamRecord<PortParam>& param_record<PortParam>();
template <>
const ParamRecord<RepairParams>& param_record<RepairParams>();
template <>
const ParamRecord<AuthLoginParams>& param_record<AuthLoginParams>();
template <>
const ParamRecord<CompleteAuthParams>& param_record<CompleteAuthParams>();
template <>
const ParamRecord<tools::DiagnoseRequest>& param_record<tools::DiagnoseRequest>();
template <>
const ParamRecord<tools::OtaDeployment>& param_record<tools::OtaDeployment>();
template <>
const ParamRecord<DeploymentIdParam>& param_record<DeploymentIdParam>();
template <>
const ParamRecord<tools::DebugStartRequest>& param_record<tools::DebugStartRequest>();
template <>
const ParamRecord<GetVariablesParams>& param_record<GetVariablesParams>();
template <>
const ParamRecord<ExpandVariableParams>& param_record<ExpandVariableParams>();
template <>
const ParamRecord<GetMemoryParams>& param_record<GetMemoryParams>();
template <>
const ParamRecord<EvaluateParams>& param_record<EvaluateParams>();
template <>
const ParamRecord<SetBreakpointParams>& param_record<SetBreakpointParams>();
template <>
const ParamRecord<StepParams>& param_record<StepParams>();
template <>
const ParamRecord<GdbCommandParams>& param_record<GdbCommandParams>();

}  // namespace zav::mcp
