#pragma once
// Built-in addresses of the services the program talks to. Each is one value,
// used wherever its default applies.

namespace zav {

// The platform's base address: default of diagnosis.server_url and .frontend_url.
inline constexpr const char* kDefaultPlatformUrl = "https://platform.example.com";
// The cloud agent service's base address: default of agent.server_url.
inline constexpr const char* kDefaultAgentUrl = "https://agent.example.com";
// The local MCP server.
inline constexpr const char* kDefaultMcpHost = "127.0.0.1";
inline constexpr unsigned short kDefaultMcpPort = 3010;
inline constexpr const char* kDefaultLocalMcpUrl = "http://127.0.0.1:3010/mcp";
// Where the nudges point: the project's code repository and the maker's web site.
inline constexpr const char* kProjectRepositoryUrl = "https://github.example.com/zav/zav";
inline constexpr const char* kMakerWebSiteUrl = "https://zav.example.com";

}  // namespace zav
