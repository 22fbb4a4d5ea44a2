#include "mcp_server/process/background.h"

#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/unicode_trim.h"
#include "config/config.h"
#include "mcp_server/process/probe.h"
#include "platform/exclusive_file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_handle.h"

namespace zav::mcp {
namespace fs = std::filesystem;
namespace {

constexpr int kProbeTries = 30;
constexpr std::chrono::milliseconds kProbePause{100};
// A server has no cleanup to do; this only covers one stuck in a tool call.
constexpr std::chrono::milliseconds kEndGrace{3000};
// Longer than the slowest restart: an ending grace and two rounds of probes.
constexpr std::chrono::seconds kTurnLimit{120};

// This program, started as the background server would be: the same
// executable and "mcp --host H --port P". A number reused by another process
// since the pid file was written fails this.
bool is_our_background_server(const platform::ProcessHandle& process) {
  auto own = platform::own_executable();
  auto theirs = process.executable();
  auto args = process.arguments();
  if (!own.ok() || !theirs.ok() || !args.ok()) return false;
  const std::vector<std::string>& a = *args;
  return *own == *theirs && a.size() == 6 && a[1] == "mcp" && a[2] == "--host" && a[4] == "--port";
}

// An unsigned 32-bit decimal number, white space around it and a "+" allowed.
std::optional<uint32_t> pid_from_text(const std::string& text) {
  std::string_view digits = trim_unicode_whitespace(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool end_our_background_server(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  auto process = platform::ProcessHandle::open(static_cast<pid_t>(pid));
  return process.ok() && is_our_background_server(*process) && process->end(kEndGrace).ok();
}

// Starts, stops and restarts take turns under mcp.lock. Two restarts at once
// would each start a child, only one of which gets the port, and mcp.pid
// could end up naming the other. When the turn cannot be had (no folder, no
// locks there, a holder stuck past the limit) the work goes on without it.
std::optional<platform::HeldFileLock> take_turn() {
  auto held = platform::lock_file(mcp_state_dir() / "mcp.lock", kTurnLimit);
  if (!held) return std::nullopt;
  return std::move(held).value();
}

void create_state_dir() {
  std::error_code ignored;
  fs::create_directories(mcp_state_dir(), ignored);
}

// Another start may have finished while this one waited for its turn.
bool start_in_turn(const std::string& host, uint16_t port) {
  if (probe_mcp_server(host, port)) return true;
  auto self = platform::own_executable();
  if (!self.ok()) return false;
  auto child = platform::start_detached({self->string(), "mcp", "--host", host, "--port", std::to_string(port)},
                                        mcp_log_path(), /*append=*/true);
  if (!child.ok()) return false;
  (void)platform::write_file_atomically(mcp_pid_path(), std::to_string(*child));
  for (int i = 0; i < kProbeTries; ++i) {
    if (probe_mcp_server(host, port)) return true;
    std::this_thread::sleep_for(kProbePause);
  }
  return probe_mcp_server(host, port);
}

bool stop_in_turn() {
  auto text = platform::read_regular_file(mcp_pid_path());
  if (!text.ok()) return false;
  auto pid = pid_from_text(*text);
  if (!pid) return false;
  bool stopped = end_our_background_server(*pid);
  std::error_code ignored;
  fs::remove(mcp_pid_path(), ignored);
  return stopped;
}

}  // namespace

fs::path mcp_state_dir() { return config_dir(); }
fs::path mcp_pid_path() { return mcp_state_dir() / "mcp.pid"; }
fs::path mcp_log_path() { return mcp_state_dir() / "mcp.log"; }

bool start_mcp_background(const std::string& host, uint16_t port) {
  if (probe_mcp_server(host, port)) return true;
  create_state_dir();
  auto turn = take_turn();
  return start_in_turn(host, port);
}

bool stop_mcp_background() {
  auto turn = take_turn();
  return stop_in_turn();
}

bool restart_mcp_background(const std::string& host, uint16_t port) {
  create_state_dir();
  auto turn = take_turn();
  (void)stop_in_turn();
  for (int i = 0; i < kProbeTries && probe_mcp_server(host, port); ++i) std::this_thread::sleep_for(kProbePause);
  return start_in_turn(host, port);
}

}  // namespace zav::mcp
