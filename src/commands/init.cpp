// zav init: account mode, build tools, the board and the default device, the
// registration with the Claude Code command-line tool, the background server.
#include "commands/init.h"

#include <fmt/format.h>

#include <cstdint>
#include <iostream>
#include <string_view>
#include <vector>

#include "base/unicode_trim.h"
#include "commands/backend_words.h"
#include "commands/init_background.h"
#include "commands/install_deps.h"
#include "commands/local_mcp.h"
#include "config/config.h"
#include "config/config_snapshot.h"
#include "platform/standard_input.h"
#include "tools/boards/boards.h"
#include "tools/build/build_backend.h"
#include "tools/upkeep/claude_code.h"
#include "tools/cloud/login_callback.h"
#include "tools/cloud/platform_login.h"
#include "tools/run/runner.h"

namespace zav {
namespace {

// Ends every failed browser sign-in, so each failure still tells the user how init continues.
constexpr const char* kContinuing =
    "  Continuing in local mode — run `zav auth login` later to enable cloud features (repair, agent).\n";

void browser_sign_in(const ConfigSnapshot& snapshot) {
  // An unreadable configuration gives no frontend URL to sign in with, so local mode follows.
  if (snapshot.load_error) {
    std::cout << kContinuing;
    return;
  }
  std::cout << "\nYou're not signed in to the zav platform. Opening your browser…\n" << std::flush;
  // The listener is bound before the page is opened because the page URL is built from it.
  auto listener = tools::bind_login_callback_listener();
  if (!listener) {
    std::cout << "  Could not start login: " << listener.error().message() << "\n" << kContinuing;
    return;
  }
  std::string page = tools::login_page_url(snapshot.config.diagnosis.frontend_url, *listener);
  (void)tools::open_login_page(*listener, snapshot.config.diagnosis.frontend_url);
  std::cout << "  If your browser didn't open, visit: " << page << "\n" << std::flush;
  // The listener is moved into the wait; no tokens within kBrowserLoginWait is reported as a
  // time-out.
  auto tokens = tools::wait_for_login_callback(std::move(*listener), tools::kBrowserLoginWait);
  if (!tokens) {
    std::cout << "  Login timed out.\n" << kContinuing;
    return;
  }
  // Tokens that cannot be saved leave the user signed out, so local mode follows.
  if (!set_platform_tokens(tokens->access_token, tokens->refresh_token)) {
    std::cout << "  Could not save tokens.\n" << kContinuing;
    return;
  }
  std::cout << "  ✓ Signed in\n";
}

void account_step(const InitArgs& args, const ConfigSnapshot& snapshot) {
  // Offline from either the flag or the current configuration is written back so it persists; a
  // failed save is ignored.
  if (args.offline || snapshot.offline) {
    (void)update_config([](Config& config) { config.offline = true; });
    std::cout << "  Offline mode — local build/flash/monitor/debug work without an account.\n"
                 "  Cloud features (repair, agent, device onboarding) stay disabled until you run `zav auth login`.\n";
    return;
  }
  // Only the access token's presence is checked here.
  if (snapshot.config.diagnosis.access_token) {
    std::cout << "  ✓ Signed in to the zav platform — cloud features enabled.\n";
    return;
  }
  // The browser sign-in runs only with --cloud; otherwise init stays in local mode.
  if (args.cloud) {
    browser_sign_in(snapshot);
    return;
  }
  std::cout << "  Local mode (default) — no account needed for build/flash/monitor/debug.\n"
               "  Cloud features (repair, agent, OTA, device onboarding) are opt-in: run `zav init --cloud` or "
               "`zav auth login`.\n";
}

// The stored default device, when one with a port stops a repeated init.
std::optional<DeviceConfig> existing_setup(const ConfigSnapshot& snapshot) {
  // An unreadable configuration, or a default device with no port or an empty one, lets init carry
  // on as a first set-up.
  if (snapshot.load_error) return std::nullopt;
  const DeviceConfig& device = snapshot.config.default_device;
  if (!device.port || device.port->empty()) return std::nullopt;
  return device;
}

}  // namespace

// Turns a 1-based answer into a 0-based index, with the first board for anything unreadable:
// empty, non-digits, zero or too large. Numbers past count pick the last board. Examples with
// count 5: " +3 " gives 2, "9" gives 4, "-1" and "abc" give 0. count must be at least 1, as a
// number would otherwise give count - 1.
size_t chosen_board_index(std::string_view answer, size_t count) {
  std::string_view text = trim_unicode_whitespace(answer);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Checked before multiplying: any n at or below (UINT64_MAX - 9) / 10 still fits after n * 10
    // + 9.
    if (n > (UINT64_MAX - 9) / 10) return 0;  // too big to read: as unreadable
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n == 0) return 0;
  return n > count ? count - 1 : static_cast<size_t>(n - 1);
}

namespace {

Result<tools::DetectedBoard> choose_board(const std::vector<tools::DetectedBoard>& boards) {
  // A single board is taken without a prompt; choose_board is only reached with at least one
  // board.
  if (boards.size() == 1) return boards.front();
  std::cout << "\nMultiple boards detected:\n";
  for (size_t i = 0; i < boards.size(); ++i)
    std::cout << "  " << (i + 1) << ". " << boards[i].name << " on " << boards[i].port << "\n";
  std::cout << "Select board [1]: " << std::flush;
  // Checked after the flush, so a prompt that could not be written fails before any read.
  if (!std::cout) return Error(ErrorKind::io, "could not write the board prompt");
  auto answer = platform::read_standard_input_line();
  if (!answer) return std::move(answer).error();  // a failed read is not an answer
  return boards[chosen_board_index(answer->value_or("1"), boards.size())];  // end of input: the first
}

// The board setting, the registration with Claude Code and the background server.
void finish_setup(const std::optional<tools::DetectedBoard>& board, const tools::BuildBackend& backend) {
  if (board) {
    // A back end with no setting for this board stores and prints nothing for it.
    if (auto setting = backend.board_setting(*board)) {
      (void)set_build_board(*setting);
      // The back end's wording is a runtime format string with the setting as its only argument.
      std::cout << fmt::format(fmt::runtime(backend_words(backend.kind()).board_setting), *setting);
    }
    std::cout << "  ✓ Found: " << board->name << " on " << board->port << " (vendor: " << board->vendor_id
              << ", product: " << board->product_id << ")\n";
  }
  // Printed even when no board was matched.
  std::cout << "  ✓ Config written to " << config_path().string() << "\n" << std::flush;

  const std::string url = tools::registered_mcp_url();
  // The manual command is shown when the CLI is missing or the registration fails.
  const std::string manual = "claude mcp add --scope user --transport http zav " + url;
  // A time-limit, so that a hung `claude` cannot hang the set-up.
  switch (tools::register_with_claude_code(tools::probe_time_limit_secs())) {
    case tools::ClaudeRegistration::cli_not_found:
      std::cout << "  `claude` CLI not found — skipping Claude Code registration.\n"
                << "  To register manually: " << manual << "\n";
      break;
    case tools::ClaudeRegistration::registered:
      std::cout << "  ✓ Registered with Claude Code CLI (claude mcp add --transport http zav " << url << ")\n"
                << "  Start the server with `zav mcp`, then authenticate in Claude (OAuth opens in your browser).\n";
      break;
    case tools::ClaudeRegistration::failed:
      std::cout << "  Could not register with Claude Code CLI.\n"
                << "  Run manually: " << manual << "\n";
      break;
  }

  std::cout << "\n  Starting the zav MCP server in the background…\n" << std::flush;
  const std::string host = local_mcp_host();
  const uint16_t port = local_mcp_port();
  // A server that cannot be started is not fatal; the user is pointed at `zav mcp` and its log.
  if (start_mcp_server_in_background(host, port)) {
    std::cout << "  ✓ Server running on http://" << host << ":" << port << "/mcp\n";
  } else {
    std::cout << "  ⚠  Couldn't start it automatically — run `zav mcp` (logs: " << background_mcp_log().string()
              << ").\n";
  }
  std::cout << "  Restart Claude Code to pick up the zav MCP server.\n" << std::flush;
}

Status store_device(const std::string& port, const std::string& name, const std::string& fqbn, uint32_t baud) {
  // A failed save is returned to run_init, which stops before finish_setup.
  return set_default_device(port, name, fqbn, baud);
}

}  // namespace

CommandOutcome run_init(const InitArgs& args) {
  ConfigSnapshot snapshot = take_config_snapshot();
  // Runs first, and none of its failures stop the rest of init.
  account_step(args, snapshot);

  if (args.backend) {
    if (auto stored = set_build_backend(*args.backend); !stored) return std::move(stored).error();
    // The snapshot is updated after the save so the back end looked up below is the new choice.
    choose_stored_backend(snapshot, *args.backend);
  }
  const tools::BuildBackend& backend = tools::build_backend_for(snapshot.backend);

  // The tool check runs before the existing-setup check, so even a repeated init makes sure the
  // tool is there.
  ensure_backend_tool(backend);

  // Without --force an existing device with a port ends init successfully, with nothing else
  // changed.
  if (!args.force)
    if (auto device = existing_setup(snapshot)) {
      std::cout << "Config already exists (" << device->board.value_or("?") << " on " << *device->port << ").\n"
                << "  Pass --force to overwrite.\n";
      return CommandOutcome::success();
    }

  // An explicit port skips the USB scan.
  if (args.port) {
    std::cout << "  Using specified port " << *args.port << "…\n" << std::flush;
    auto board = tools::find_board_on_port(*args.port);
    if (!board) {
      std::cout << "  ⚠  " << *args.port << " not matched to a known board. Storing as 'Unknown'.\n";
      // An unmatched port is stored with the name "Unknown" and an empty fqbn, and finish_setup
      // runs without a board so no board setting is written.
      if (auto stored = store_device(*args.port, "Unknown", "", args.baud); !stored) return std::move(stored).error();
      finish_setup(std::nullopt, backend);
      return CommandOutcome::success();
    }
    if (auto stored = store_device(board->port, board->name, board->fqbn, args.baud); !stored)
      return std::move(stored).error();
    finish_setup(*board, backend);
    return CommandOutcome::success();
  }

  std::cout << "  Scanning USB ports…\n" << std::flush;
  auto boards = tools::detect_usb_boards();
  // No boards found is reported on standard error and ends the process with 1 rather than
  // returning an error.
  if (boards.empty()) {
    std::cerr << "✗ No recognised boards found.\n"
                 "  Plug in a board and try again, or use --port PORT to specify one manually.\n"
              << std::flush;
    return CommandOutcome::exit_process(1);
  }
  // Only a failed prompt or read makes this an error; end of input picks the first board.
  auto board = choose_board(boards);
  if (!board) return std::move(board).error();
  if (auto stored = store_device(board->port, board->name, board->fqbn, args.baud); !stored)
    return std::move(stored).error();
  finish_setup(*board, backend);
  return CommandOutcome::success();
}

}  // namespace zav
