// zav init: account mode, build tools, the board and the default device, the
// registration with the Claude Code command-line tool, the background server.
#include "commands/init.h"

#include <cstdint>
#include <iostream>
#include <string_view>
#include <vector>

#include "base/unicode_trim.h"
#include "commands/init_background.h"
#include "commands/install_deps.h"
#include "commands/local_mcp.h"
#include "config/config.h"
#include "config/defaults.h"
#include "platform/process.h"
#include "tools/arduino_cli_install.h"
#include "tools/arduino_cli_locate.h"
#include "tools/arduino_toolchain.h"
#include "tools/boards.h"
#include "tools/login_callback.h"
#include "tools/pio_locate.h"
#include "tools/platform_login.h"
#include "tools/runner.h"

namespace zav {
namespace {

constexpr const char* kContinuing =
    "  Continuing in local mode — run `zav auth login` later to enable cloud features (repair, agent).\n";

void print_line(const std::string& line) { std::cout << line << "\n" << std::flush; }

void browser_sign_in() {
  auto config = load_config();
  if (!config) {
    std::cout << kContinuing;
    return;
  }
  if (config->diagnosis.access_token) return;
  std::cout << "\nYou're not signed in to the zav platform. Opening your browser…\n" << std::flush;
  auto listener = tools::bind_login_callback_listener();
  if (!listener) {
    std::cout << "  Could not start login: " << listener.error().message() << "\n" << kContinuing;
    return;
  }
  std::string page = tools::login_page_url(config->diagnosis.frontend_url, *listener);
  (void)tools::open_browser(page);
  std::cout << "  If your browser didn't open, visit: " << page << "\n" << std::flush;
  auto tokens = tools::wait_for_login_callback(std::move(*listener), tools::kBrowserLoginWait);
  if (!tokens) {
    std::cout << "  Login timed out.\n" << kContinuing;
    return;
  }
  if (!set_platform_tokens(tokens->access_token, tokens->refresh_token)) {
    std::cout << "  Could not save tokens.\n" << kContinuing;
    return;
  }
  std::cout << "  ✓ Signed in\n";
}

void account_step(const InitArgs& args) {
  if (args.offline || is_offline()) {
    (void)update_config([](Config& config) { config.offline = true; });
    std::cout << "  Offline mode — local build/flash/monitor/debug work without an account.\n"
                 "  Cloud features (repair, agent, device onboarding) stay disabled until you run `zav auth login`.\n";
    return;
  }
  if (auto config = load_config(); config && config->diagnosis.access_token) {
    std::cout << "  ✓ Signed in to the zav platform — cloud features enabled.\n";
    return;
  }
  if (args.cloud) {
    browser_sign_in();
    return;
  }
  std::cout << "  Local mode (default) — no account needed for build/flash/monitor/debug.\n"
               "  Cloud features (repair, agent, OTA, device onboarding) are opt-in: run `zav init --cloud` or "
               "`zav auth login`.\n";
}

void tools_step(const std::string& backend) {
  if (backend == "platformio") {
    std::cout << "  Ensuring PlatformIO (board-universal build backend)…\n" << std::flush;
    if (!ensure_platformio())
      std::cout << "  ⚠  could not install platformio — install manually: pip install platformio\n";
    return;
  }
  if (!tools::find_arduino_cli()) {
    std::cout << "  ⚠  arduino-cli not found — installing automatically…\n" << std::flush;
    auto installed = tools::install_arduino_cli(false, print_line);
    if (!installed) {
      std::cout << "  ⚠  Could not auto-install arduino-cli: " << installed.error().message() << "\n"
                << "  Install manually: " << kArduinoCliInstallPageUrl << "\n";
    } else if (tools::arduino_cli_version(*installed)) {
      std::cout << "  ✓ arduino-cli installed.\n";
    } else {
      std::cout << "  ⚠  arduino-cli installed but could not be verified. Restart your terminal if commands fail.\n";
    }
  }
  std::cout << "  Ensuring build toolchain (esp32 core + zav library)…\n" << std::flush;
  if (auto ready = tools::setup_arduino_toolchain(print_line); !ready)
    std::cout << "  ⚠  onboarding toolchain incomplete: " << ready.error().message() << "\n";
}

// The stored default device, when one with a port stops a repeated init.
std::optional<DeviceConfig> existing_setup() {
  if (!config_exists()) return std::nullopt;
  auto device = load_default_device();
  if (!device || !device->port || device->port->empty()) return std::nullopt;
  return *device;
}

}  // namespace

size_t chosen_board_index(std::string_view answer, size_t count) {
  std::string_view text = trim_unicode_whitespace(answer);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    if (n > (UINT64_MAX - 9) / 10) return 0;  // too big to read: as unreadable
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n == 0) return 0;
  return n > count ? count - 1 : static_cast<size_t>(n - 1);
}

namespace {

Result<tools::DetectedBoard> choose_board(const std::vector<tools::DetectedBoard>& boards) {
  if (boards.size() == 1) return boards.front();
  std::cout << "\nMultiple boards detected:\n";
  for (size_t i = 0; i < boards.size(); ++i)
    std::cout << "  " << (i + 1) << ". " << boards[i].name << " on " << boards[i].port << "\n";
  std::cout << "Select board [1]: " << std::flush;
  if (!std::cout) return Error(ErrorKind::io, "could not write the board prompt");
  std::string answer = "1";
  if (!std::getline(std::cin, answer)) {
    if (std::cin.bad()) return Error(ErrorKind::io, "could not read the board choice");
    answer = "1";  // end of input
  }
  return boards[chosen_board_index(answer, boards.size())];
}

void register_with_claude_code(const std::optional<tools::DetectedBoard>& board, const std::string& backend) {
  if (board) {
    if (backend == "platformio") {
      std::optional<std::string> id = board->pio_board;
      if (!id || id->empty()) id = tools::pio_board_for_fqbn(board->fqbn);
      if (id && !id->empty()) {
        (void)set_build_board(*id);
        std::cout << "  ✓ PlatformIO board: " << *id << "\n";
      }
    }
    std::cout << "  ✓ Found: " << board->name << " on " << board->port << " (vendor: " << board->vendor_id
              << ", product: " << board->product_id << ")\n";
  }
  std::cout << "  ✓ Config written to " << config_path().string() << "\n" << std::flush;

  const std::string url = kDefaultLocalMcpUrl;
  const std::string manual = "claude mcp add --scope user --transport http zav " + url;
  auto claude = platform::find_executable("claude");
  if (!claude) {
    std::cout << "  `claude` CLI not found — skipping Claude Code registration.\n"
              << "  To register manually: " << manual << "\n";
  } else {
    // A time-limit, so that a hung `claude` cannot hang the set-up; its
    // input is empty so that it never waits at a prompt nobody sees.
    tools::ToolOutput out =
        tools::run_tool({claude->string(), "mcp", "add", "--scope", "user", "--transport", "http", "zav", url},
                        tools::probe_time_limit_secs(), platform::ChildStdin::empty);
    if (out.code == 0) {
      std::cout << "  ✓ Registered with Claude Code CLI (claude mcp add --transport http zav " << url << ")\n"
                << "  Start the server with `zav mcp`, then authenticate in Claude (OAuth opens in your browser).\n";
    } else {
      std::cout << "  Could not register with Claude Code CLI.\n"
                << "  Run manually: " << manual << "\n";
    }
  }

  std::cout << "\n  Starting the zav MCP server in the background…\n" << std::flush;
  const std::string host = local_mcp_host();
  const uint16_t port = local_mcp_port();
  if (start_mcp_server_in_background(host, port)) {
    std::cout << "  ✓ Server running on http://" << host << ":" << port << "/mcp\n";
  } else {
    std::cout << "  ⚠  Couldn't start it automatically — run `zav mcp` (logs: " << background_mcp_log().string()
              << ").\n";
  }
  std::cout << "  Restart Claude Code to pick up the zav MCP server.\n" << std::flush;
}

Status store_device(const std::string& port, const std::string& name, const std::string& fqbn, uint32_t baud) {
  return set_default_device(port, name, fqbn, baud);
}

}  // namespace

CommandOutcome run_init(const InitArgs& args) {
  account_step(args);

  if (args.backend)
    if (auto stored = set_build_backend(*args.backend); !stored) return std::move(stored).error();
  const std::string backend = build_backend();

  tools_step(backend);

  if (!args.force)
    if (auto device = existing_setup()) {
      std::cout << "Config already exists (" << device->board.value_or("?") << " on " << *device->port << ").\n"
                << "  Pass --force to overwrite.\n";
      return CommandOutcome::success();
    }

  if (args.port) {
    std::cout << "  Using specified port " << *args.port << "…\n" << std::flush;
    auto board = tools::find_board_on_port(*args.port);
    if (!board) {
      std::cout << "  ⚠  " << *args.port << " not matched to a known board. Storing as 'Unknown'.\n";
      if (auto stored = store_device(*args.port, "Unknown", "", args.baud); !stored) return std::move(stored).error();
      register_with_claude_code(std::nullopt, backend);
      return CommandOutcome::success();
    }
    if (auto stored = store_device(board->port, board->name, board->fqbn, args.baud); !stored)
      return std::move(stored).error();
    register_with_claude_code(*board, backend);
    return CommandOutcome::success();
  }

  std::cout << "  Scanning USB ports…\n" << std::flush;
  auto boards = tools::detect_usb_boards();
  if (boards.empty()) {
    std::cerr << "✗ No recognised boards found.\n"
                 "  Plug in a board and try again, or use --port PORT to specify one manually.\n"
              << std::flush;
    return CommandOutcome::exit_process(1);
  }
  auto board = choose_board(boards);
  if (!board) return std::move(board).error();
  if (auto stored = store_device(board->port, board->name, board->fqbn, args.baud); !stored)
    return std::move(stored).error();
  register_with_claude_code(*board, backend);
  return CommandOutcome::success();
}

}  // namespace zav
