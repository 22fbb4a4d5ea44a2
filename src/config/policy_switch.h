#pragma once
// Whether the MCP server records its tool calls for the bench policy. It is
// asked before a call has its snapshot (may the call write files?) and again
// at its end, and follows changes to config.json between calls.

namespace zav {

// ZAV_POLICY can turn it off, else the stored policy.enabled (on when
// config.json cannot be read).
bool policy_recording_on();

}  // namespace zav
