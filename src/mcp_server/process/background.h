#pragma once
// The detached background copy of the MCP server. Other processes know it by
// its TCP port and by two files in the state directory: "mcp.pid" (its
// process id) and "mcp.log" (its output, appended to by every start).
// Starts, stops and restarts take turns under "mcp.lock" beside them.
// Nothing here prints: callers choose their own words.

#include <cstdint>
#include <filesystem>
#include <string>

namespace zav::mcp {

// The folder of mcp.pid and mcp.log: the configuration file's folder.
std::filesystem::path mcp_state_dir();
std::filesystem::path mcp_pid_path();
std::filesystem::path mcp_log_path();

// Starts this program as "mcp --host HOST --port PORT" in a session of its
// own, its output appended to mcp.log and its id written to mcp.pid, unless
// a server already answers there. True when a server answers afterwards.
bool start_mcp_background(const std::string& host, uint16_t port);

// Ends the process named in mcp.pid, but only when it is this program's
// background server, and removes the file when it held a number. True when
// that server was ended.
bool stop_mcp_background();

// Stops, waits for the old server's port to close, and starts anew.
bool restart_mcp_background(const std::string& host, uint16_t port);

}  // namespace zav::mcp
