// Round-trip time of the debug session's `registers` and `variables` on the
// emulated STM32, beside the same MI commands written and read raw over the
// pipes of a second GDB on a second emulated target, in the same run.
// Needs qemu-system-arm, gdb-multiarch and arm-none-eabi-gcc.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mcp_server/adapters/debug_words.h"
#include "platform/known_folders.h"
#include "tools/debug/debug_session.h"
#include "timing.h"

namespace {

using zav::bench::micros_per_call;

namespace fs = std::filesystem;

// Resolved from this source file's path at compile time, so the fixtures are read from the source
// tree, not from the build folder.
const fs::path kFixtures = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "stm32";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// Binding to port 0 on loopback lets the kernel pick an unused port, which getsockname reads back.
// The socket is closed before the port is used.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A GDB driven with plain write() and read(): the baseline exchange.
class RawGdb {
 public:
  // The child takes the first pipe as stdin and the second as stdout. If exec fails it exits with
  // 127, which the parent sees only as an ended GDB.
  RawGdb() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) die("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execlp("gdb-multiarch", "gdb-multiarch", "--nx", "--quiet", "--interpreter=mi3", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // Consumes GDB's greeting up to its first prompt, before any command is sent.
    read_until_prompt(false);
  }
  // Closes GDB's stdin, then kills it and reaps it with waitpid, so no zombie is left.
  ~RawGdb() {
    ::close(to_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  void exchange(const std::string& command) {
    std::string line = command + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) die("write failed");
    read_until_prompt(true);
  }

 private:
  // Reads until a "(gdb) " line that follows a result record (or any, at start).
  void read_until_prompt(bool after_result) {
    // At start any prompt ends the read. After a command, only a prompt that follows a "^" result
    // record does, so lines left from an earlier command are skipped, such as the stop notice and
    // its prompt after continue.
    bool result = !after_result;
    for (;;) {
      size_t nl;
      // pending_ keeps the bytes after the last full line across calls, so a line split between
      // reads is joined.
      while ((nl = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        if (line.starts_with("^")) result = true;
        if (line.starts_with("(gdb)") && result) return;
      }
      char buffer[8192];
      ssize_t n = ::read(from_, buffer, sizeof buffer);
      // End of file or a read error means GDB exited, which ends the bench.
      if (n <= 0) die("gdb ended");
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string pending_;
};

// -S holds the emulated CPU until a debugger continues it. The GDB stub listens on loopback at the
// given port.
pid_t start_qemu(const fs::path& elf, int port) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string gdb = "tcp:127.0.0.1:" + std::to_string(port);
    ::execlp("qemu-system-arm", "qemu-system-arm", "-M", "netduinoplus2", "-kernel", elf.c_str(), "-display", "none",
             "-monitor", "none", "-serial", "null", "-gdb", gdb.c_str(), "-S", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  // Each of the five rounds runs calls / 5 exchanges with integer division: 203 gives 40 per
  // round.
  int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  if (calls <= 0) calls = 200;
  auto temp = zav::platform::private_temp_dir();
  if (!temp) die("no private temp folder");
  // The process id keeps concurrent runs from sharing a folder.
  fs::path dir = *temp / ("bench-debug-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path elf = dir / "fw.elf";
  std::string build = "arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -O0 -g3 -ffreestanding -nostdlib -T '" +
                      (kFixtures / "fw.ld").string() + "' '" + (kFixtures / "fw.c").string() + "' -o '" +
                      elf.string() + "'";
  // Paths are wrapped in single quotes for the shell.
  if (std::system(build.c_str()) != 0) die("firmware build failed");

  // The session under test, through the stand-in OpenOCD.
  int port = free_port();
  ::setenv("STANDIN_FIRMWARE", elf.c_str(), 1);
  ::setenv("ZAV_GDB_PORT", std::to_string(port).c_str(), 1);
  zav::tools::DebugLookup lookup;
  lookup.debug.openocd_path = (kFixtures / "openocd-standin").string();
  lookup.debug.gdb_path = "/usr/bin/gdb-multiarch";
  lookup.attached_boards = [] { return std::vector<zav::tools::DetectedBoard>{}; };
  // The same port that ZAV_GDB_PORT carries above.
  lookup.gdb_port = static_cast<uint16_t>(port);
  auto plan = zav::tools::plan_debug_session(lookup, {elf.string(), "nucleo_f405rg", std::nullopt});
  if (!plan) die("session: " + zav::mcp::debug_setup_text(plan.error()));
  auto session = zav::tools::launch_debug_session(*plan);
  if (!session) die("session: " + session.error().message());
  zav::tools::DebugSession& s = **session;
  // If any step fails the bench stops. The session is timed while paused at add_scaled.
  if (!s.set_breakpoint("add_scaled") || !s.continue_execution() || !s.pause()) die("could not reach add_scaled");

  // The baseline: its own target and GDB, stopped at the same place.
  int raw_port = free_port();
  pid_t qemu = start_qemu(elf, raw_port);
  ::usleep(300000);
  double session_regs = 0, session_vars = 0, raw_regs = 0, raw_vars = 0;
  {
    // The block ends RawGdb, killing its GDB, before qemu is killed below.
    RawGdb raw;
    raw.exchange("-file-exec-and-symbols \"" + elf.string() + "\"");
    raw.exchange("-target-select remote 127.0.0.1:" + std::to_string(raw_port));
    raw.exchange("-break-insert add_scaled");
    // Runs to the breakpoint. The stop notice that follows comes after the ^running prompt, and
    // the next exchange skips it.
    raw.exchange("-interpreter-exec console \"continue\"");
    for (int i = 0; i < 10; ++i) {  // warm-up
      (void)s.registers();
      (void)s.variables(0);
      raw.exchange("-data-list-register-names");
      // The raw side of registers: names, then values in hexadecimal (format x).
      raw.exchange("-data-list-register-values x");
    }
    // Interleaved rounds, so that drift in machine load hits both alike.
    for (int round = 0; round < 5; ++round) {
      // Per-round results are summed and divided by five at the end, so each figure is the mean of
      // five per-call averages.
      session_regs += micros_per_call([&] { if (!s.registers()) die("registers failed"); }, calls / 5);
      raw_regs += micros_per_call([&] {
        raw.exchange("-data-list-register-names");
        raw.exchange("-data-list-register-values x");
      }, calls / 5);
      session_vars += micros_per_call([&] { if (!s.variables(0)) die("variables failed"); }, calls / 5);
      raw_vars += micros_per_call([&] {
        raw.exchange("-stack-select-frame 0");
        // The raw side of variables: select frame 0, then list every variable with its value.
        raw.exchange("-stack-list-variables --all-values");
      }, calls / 5);
    }
  }
  ::kill(qemu, SIGKILL);
  ::waitpid(qemu, nullptr, 0);
  // Ends the debug session before its firmware folder is removed.
  session->reset();
  fs::remove_all(dir);

  std::printf("get_registers: session %.1f us, raw MI %.1f us, ratio %.2f\n", session_regs / 5, raw_regs / 5,
              session_regs / raw_regs);
  std::printf("get_variables: session %.1f us, raw MI %.1f us, ratio %.2f\n", session_vars / 5, raw_vars / 5,
              session_vars / raw_vars);
  return 0;
}
