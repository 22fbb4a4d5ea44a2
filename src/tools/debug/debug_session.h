#pragma once
// One live on-chip debug session: OpenOCD serving the GDB remote protocol on
// the local host, GDB driven over its machine interface. The session owns both
// processes; destroying it ends them (and waits for them). Operations return
// JSON facts or an error whose message is the text a user sees.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/duplex_child.h"
#include "platform/process.h"
#include "tools/debug/debug_start_request.h"
#include "tools/debug/debug_target.h"
#include "tools/debug/gdb_mi.h"

namespace zav::tools {

// The waits of a session; tests shorten them.
struct DebugTimings {
  std::chrono::milliseconds server_wait{15000};   // for OpenOCD's GDB server, in all
  std::chrono::milliseconds connect_attempt{500};  // one connection attempt
  std::chrono::milliseconds attempt_pause{200};
  std::chrono::milliseconds exchange{20000};      // one MI exchange
  std::chrono::milliseconds first_prompt{20000};  // GDB's first prompt after its start
};

inline constexpr size_t kGdbOutputBuffer = 8192;

struct OpenOcdLog;

class DebugSession {
 public:
  DebugSession(platform::PipedChild openocd, std::shared_ptr<OpenOcdLog> log, platform::DuplexChild gdb,
               std::string chip, std::optional<std::filesystem::path> elf, DebugTimings timings);
  ~DebugSession();
  DebugSession(const DebugSession&) = delete;
  DebugSession& operator=(const DebugSession&) = delete;

  const std::string& chip() const { return chip_; }
  bool halted() const { return halted_; }
  pid_t gdb_pid() const { return gdb_.child.pid(); }
  pid_t openocd_pid() const { return openocd_.pid(); }

  // One exchange: writes the command and reads GDB's answer up to the prompt
  // after its result record.
  Result<MiResponse> send_mi_command(std::string_view command);
  // Tells GDB to exit, then ends GDB and OpenOCD and waits for both. Never fails;
  // a second call does nothing.
  void quit();

  // Start-up steps after GDB runs.
  Status read_first_prompt();
  void set_halted(bool halted) { halted_ = halted; }

  // The operations.
  nlohmann::json info();
  Result<nlohmann::json> backtrace();
  Result<nlohmann::json> registers();
  Result<nlohmann::json> variables(int64_t frame);
  Result<nlohmann::json> expand_variable(const std::string& expression);
  Result<nlohmann::json> read_memory(const std::string& address, int64_t count);
  Result<nlohmann::json> evaluate(const std::string& expression);
  Result<nlohmann::json> set_breakpoint(const std::string& location);
  Result<nlohmann::json> step(const std::string& kind);
  Result<nlohmann::json> continue_execution();
  Result<nlohmann::json> pause();
  Result<nlohmann::json> raw_command(const std::string& command);

 private:
  Status guard() const;
  Result<MiResponse> checked(std::string_view command, nlohmann::json& results);
  // After a command that set the target running: reads on until GDB reports
  // the stop, so the next command finds a halted target.
  Status wait_for_stop(std::string_view command);

  platform::PipedChild openocd_;
  std::shared_ptr<OpenOcdLog> log_;
  platform::DuplexChild gdb_;
  std::string chip_;
  std::optional<std::filesystem::path> elf_;
  DebugTimings timings_;
  bool halted_ = false;
  bool target_running_ = false;  // from GDB's own *running / *stopped records
  bool quit_ = false;
};

// What a session will use, settled before anything is started.
struct DebugPlan {
  std::string chip;
  std::string openocd;
  std::string gdb;
  std::optional<std::filesystem::path> elf;
  std::vector<std::string> openocd_args;  // without the program itself
  uint16_t gdb_port = kDefaultGdbPort;
};

// Chooses the chip, tools, ELF and OpenOCD arguments; touches nothing.
Result<DebugPlan, DebugSetupFailure> plan_debug_session(const DebugLookup& lookup, const DebugStartRequest& request);

// Starts OpenOCD and waits for its GDB server, starts GDB, loads the symbols,
// connects and resets and halts the target. On failure nothing it started is
// left running.
Result<std::unique_ptr<DebugSession>> launch_debug_session(const DebugPlan& plan, const DebugTimings& timings = {});

// The message of a failed system call inside a session: "IO error: {}".
Error debug_io_error(const Error& cause);

}  // namespace zav::tools
