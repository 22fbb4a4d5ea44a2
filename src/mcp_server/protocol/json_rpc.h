#pragma once
// JSON-RPC 2.0 framing: reading one message from a request body, telling
// requests, notifications and responses apart, and building answers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace zav::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// A JSON-RPC error as the server sends it: code and message, never "data".
struct RpcError {
  int code = 0;
  std::string message;
};

enum class MessageKind { request, notification, response };

struct RpcMessage {
  MessageKind kind = MessageKind::request;
  nlohmann::json id;       // requests and responses
  std::string method;      // requests and notifications
  nlohmann::json params;   // null when absent
  size_t footprint = 0;    // about what the parsed body takes in memory
};

// Why a body is not one JSON-RPC message, with the code it is answered with.
struct BodyRejection {
  int code = kParseError;
  std::string message;  // begins with "fail to deserialize request body "
};

// Parses a request body: strict UTF-8 JSON, one object (no batch), a valid
// JSON-RPC 2.0 request, notification or response.
Result<RpcMessage, BodyRejection> read_rpc_message(std::string_view body);

nlohmann::json rpc_result(const nlohmann::json& id, nlohmann::json result);
// What dump_json gives for rpc_result(id, result), from `result_text`, the
// dump_json of the result: a result kept written is not written again.
std::string rpc_result_text(const nlohmann::json& id, std::string_view result_text);
nlohmann::json rpc_error(const nlohmann::json& id, const RpcError& error);

}  // namespace zav::mcp
