#pragma once
// McpServer: the handler that answers one MCP session. Every session works on a
// copy; the copies share the four parts below, so all sessions of the process
// see one pending sign-in, one debug session, one call counter and one bench state.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config_snapshot.h"
#include "mcp_server/bench_policy_seam.h"
#include "mcp_server/mcp_protocol.h"
#include "mcp_server/nudge_words.h"
#include "mcp_server/tool_params.h"
#include "tools/boards.h"
#include "tools/c_sdk.h"

namespace zav::tools {
class DebugSession;           // on-chip debugging
class LoginCallbackListener;  // the platform client's browser sign-in
}  // namespace zav::tools

namespace zav::mcp {

struct PendingLoginSlot {
  std::mutex mutex;
  std::shared_ptr<tools::LoginCallbackListener> listener;  // left by `authenticate`
};

struct DebugSessionSlot {
  std::mutex mutex;
  std::shared_ptr<tools::DebugSession> session;  // at most one per server process
};

// The periodic nudge after tool calls; the switch and the period come from the call's snapshot.
struct NudgeHooks {
  std::function<bool(const ConfigSnapshot&)> disabled = [](const ConfigSnapshot& s) { return s.nudges_off; };
  std::function<uint64_t(const ConfigSnapshot&)> period = [](const ConfigSnapshot& s) { return s.nudge_period; };
  std::function<std::optional<std::string>(uint64_t n, uint64_t period)> text = &nudge_text;
};

// Services the server is built with; the same for every session.
struct McpServerServices {
  std::shared_ptr<BenchPolicyRecorder> policy = std::make_shared<NoBenchPolicyRecorder>();
  NudgeHooks nudge;
  // The flash tool's warning about a C SDK checkout newer than its installed library.
  std::function<std::optional<std::string>()> c_sdk_warning = [] { return tools::stale_c_sdk_warning(); };
};

class McpServer final : public McpHandler {
 public:
  explicit McpServer(McpServerServices services = {});

  // McpHandler
  nlohmann::json get_server_info() override;
  nlohmann::json list_tools() override;
  std::shared_ptr<const std::string> tool_listing_text() override;
  std::optional<TaskSupport> find_tool_task_support(const std::string& name) override;
  ToolAnswer call_tool(const std::string& name,
                                                   const nlohmann::json* arguments) override;
  bool tool_may_block(const std::string& name) override;
  std::optional<ToolAnswer> try_call_tool(const std::string& name, const nlohmann::json* arguments) override;

  // The tools. Each gives the one text of its result.
  std::string list_devices();
  std::string compile(CompileParams params);
  std::string flash(FlashParams params);
  std::string serial_read(SerialReadParams params);
  std::string serial_write(SerialWriteParams params);
  std::string reset_device(PortParam params);
  std::string get_device_info(PortParam params);
  std::string authenticate(AuthLoginParams params);
  std::string complete_authentication(CompleteAuthParams params);
  std::string auth_clear();
  std::string auth_reconnect(AuthLoginParams params);
  std::string auth_logout();
  std::string auth_status();
  std::string repair(RepairParams params);
  std::string diagnose(tools::DiagnoseRequest params);
  std::string ota_deploy(tools::OtaDeployment params);
  std::string ota_status(DeploymentIdParam params);
  std::string ota_deployments();
  std::string ota_devices();
  std::string fleet_status(DeploymentIdParam params);
  std::string debug_start(tools::DebugStartRequest params);
  std::string debug_stop();
  std::string get_session_info();
  // Their answers when no debug session is held and no other call holds the
  // slot; nullopt otherwise.
  std::optional<std::string> debug_stop_at_once();
  std::optional<std::string> get_session_info_at_once();
  std::string get_call_stack();
  std::string get_variables(GetVariablesParams params);
  std::string expand_variable(ExpandVariableParams params);
  std::string get_registers();
  std::string get_memory(GetMemoryParams params);
  std::string evaluate(EvaluateParams params);
  std::string set_breakpoint(SetBreakpointParams params);
  std::string pause_execution();
  std::string continue_execution();
  std::string step(StepParams params);
  std::string gdb_command(GdbCommandParams params);

  // The shared parts.
  std::shared_ptr<PendingLoginSlot> pending_login;
  std::shared_ptr<DebugSessionSlot> debug_session;
  std::shared_ptr<std::atomic<uint64_t>> tool_calls;
  std::shared_ptr<BenchStateSlot> bench_state;

 private:
  // Steps 6 and 7 of a call that produced a text: recording and nudge.
  ToolAnswer finish_call(const std::string& name, std::chrono::steady_clock::time_point started,
                         const ConfigSnapshot& snapshot, std::string text);

  McpServerServices services_;
};

// One device object per board, in order: "board", "fqbn", "port", "product_id", "vendor_id".
nlohmann::json devices_to_json(const std::vector<tools::DetectedBoard>& boards);

// The text of a tool whose subsystem is not in this build yet.
std::string not_available_text(const std::string& tool);

}  // namespace zav::mcp
