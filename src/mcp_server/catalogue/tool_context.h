#pragma once
// What every tool adapter is handed: the configuration as its call sees it
// (read once when the call starts) and the parts that all sessions of the
// server share: one pending browser sign-in, one debug session and the
// services the server was built with.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/config_snapshot.h"
#include "mcp_server/adapters/bench_policy_seam.h"
#include "mcp_server/adapters/build_words.h"
#include "mcp_server/adapters/nudge_words.h"
#include "tools/build/c_sdk.h"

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
  std::function<std::optional<std::string>()> c_sdk_warning = [] { return stale_c_sdk_warning(); };
};

// The shared parts, which a tool that answers at once from memory needs alone.
struct ToolParts {
  PendingLoginSlot& pending_login;
  DebugSessionSlot& debug_session;
  const McpServerServices& services;
};

struct ToolContext : ToolParts {
  const ConfigSnapshot& snapshot;
};

}  // namespace zav::mcp
