#pragma once
// Built-in addresses of the services the program talks to, and the settings
// the environment can change. Each is one value, used wherever its default applies.

#include <cstdint>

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

// The program's C SDK for Arduino: the main branch of its source repository as a
// gzip-compressed tar archive (ZAV_SDK_C_URL replaces it).
inline constexpr const char* kDefaultCSdkUrl = "https://code.example.com/zav/zav-sdk-c/archive/refs/heads/main.tar.gz";
// arduino-cli's download server: releases lie under "{base}/arduino-cli/"
// (ZAV_ARDUINO_CLI_BASE_URL replaces it).
inline constexpr const char* kDefaultArduinoCliDownloadBase = "https://downloads.example.com";
// The chip maker's board-support package index for its ESP32 Arduino core.
inline constexpr const char* kEsp32BoardIndexUrl = "https://boards.example.com/esp32/package_esp32_index.json";

// The project's release downloads: "{base}/latest" redirects to a location
// ending in the version; releases lie under "{base}/download/v{version}/"
// (ZAV_UPDATE_BASE_URL replaces it).
inline constexpr const char* kDefaultReleaseBaseUrl = "https://releases.example.com/zav";

// The GDB server port of a debug session (ZAV_GDB_PORT moves it, for parallel test runs).
inline constexpr uint16_t kDefaultGdbPort = 3333;
// How often the automatic update check looks for a release: a day (ZAV_UPDATE_EVERY_HOURS changes it).
inline constexpr int64_t kDefaultUpdateCheckPeriodSecs = 86400;

// Shown in the doctor's hints: arduino-cli's installation page and the maker's
// install scripts (the hints are printed as text; the program runs neither).
inline constexpr const char* kArduinoCliInstallPageUrl = "https://arduino.example.com/arduino-cli/installation/";
inline constexpr const char* kInstallScriptUrl = "https://zav.example.com/install.sh";
inline constexpr const char* kInstallPowerShellScriptUrl = "https://zav.example.com/install.ps1";

}  // namespace zav
