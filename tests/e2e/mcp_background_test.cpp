// The detached background server as real processes: `mcp restart` starts it,
// `mcp stop` ends it, `mcp logs` shows its output, and a pid file that names
// some other process never gets that process killed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/exclusive_file.h"
#include "platform/process.h"
#include "support/background_process.h"
#include "support/init_bench.h"
#include "support/scoped_env.h"
#include "support/server_child.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

using namespace std::chrono_literals;

// Reads the whole /proc file. The result is empty when the process or the file cannot be opened.
std::string proc_text(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gone, or ended and waiting only for whoever adopted it to reap it.
bool process_gone(pid_t pid) {
  std::string stat = proc_text(pid, "stat");
  if (stat.empty()) return true;
  // The command name in parentheses may itself hold ')' or spaces, so the last ')' is used. The
  // state letter follows two characters later, as in "123 (zav) S …".
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
}

// Polls up to 200 times at 50 ms, so a process gets about 10 seconds to go.
bool wait_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The session id field of /proc/<pid>/stat.
long session_of(pid_t pid) {
  std::string stat = proc_text(pid, "stat");
  // After the ')', the fields are state, parent pid, process group and session, in that order.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  return session;
}

// The inodes of the sockets that listen on `port`, from /proc/net/tcp and tcp6.
std::set<std::string> listening_inodes(uint16_t port) {
  char port_hex[8];
  // /proc/net lists ports as four uppercase hex digits after a colon, so port 3010 becomes
  // ":0BC2". The 8-byte buffer holds those five characters and the NUL.
  std::snprintf(port_hex, sizeof port_hex, ":%04X", port);
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
      // These are the first ten columns of a /proc/net/tcp row. The inode is the tenth.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
      if (state == "0A" && local.ends_with(port_hex)) inodes.insert(inode);  // 0A: LISTEN
    }
  }
  return inodes;
}

// The process whose open files hold a socket listening on `port`; -1 when none.
pid_t listener_of(uint16_t port) {
  std::set<std::string> inodes = listening_inodes(port);
  std::error_code ec;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = process.path().filename().string();
    // Only numeric entries under /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // With the error_code overloads, an fd folder that cannot be read simply yields no entries, so
    // other users' processes are skipped rather than throwing.
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ec)) {
      std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      // Socket links read "socket:[N]". substr(8, size - 9) drops the 8-character prefix and the
      // closing bracket to leave N.
      if (target.starts_with("socket:[") && inodes.count(target.substr(8, target.size() - 9)))
        return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

class McpBackground : public ::testing::Test {
 protected:
  void TearDown() override {
    // No background server outlives its test, whatever the test did.
    remember_pid();
    // A pid is killed only if it is still alive and its arguments contain "mcp", NUL, "--host", as
    // the detached server's do. The (pointer, 10) constructor keeps the embedded NUL, which would
    // otherwise end the string. A reused pid running some other program is left alone, and a -1
    // from listener_of has no /proc entry, so it counts as gone.
    for (pid_t pid : started_)
      if (!process_gone(pid) && proc_text(pid, "cmdline").find(std::string("mcp\0--host", 10)) != std::string::npos)
        ::kill(pid, SIGKILL);
  }

  std::filesystem::path pid_file() const { return bench.state() / "mcp.pid"; }
  std::filesystem::path log_file() const { return bench.state() / "mcp.log"; }

  // The pid file's number, remembered for the clean-up.
  pid_t remember_pid() {
    if (!std::filesystem::exists(pid_file())) return -1;
    std::string text = read_file(pid_file());
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    pid_t pid = static_cast<pid_t>(std::stol(text));
    started_.insert(pid);
    return pid;
  }

  ProcessResult restart(uint16_t on) {
    ProcessResult run = bench.run({"mcp", "--port", std::to_string(on), "restart"});
    remember_pid();
    return run;
  }

  ZavBench bench;
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
  std::string p = std::to_string(port);
  std::set<pid_t> started_;
};

TEST_F(McpBackground, StartsADetachedServerWithItsPidFileAndLog) {
  ProcessResult run = restart(port);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "zav MCP server restarted on http://127.0.0.1:" + p + "/mcp\n");
  EXPECT_EQ(run.err, "");

  std::string pid_text = read_file(pid_file());
  EXPECT_EQ(pid_text.find_first_not_of("0123456789"), std::string::npos) << pid_text;
  pid_t pid = remember_pid();
  EXPECT_FALSE(process_gone(pid));
  std::string expected_args;
  // /proc cmdline holds each argument followed by a NUL, so the expected text is built the same
  // way.
  for (std::string arg : {zav_binary().string(), std::string("mcp"), std::string("--host"), std::string("127.0.0.1"),
                          std::string("--port"), p})
    expected_args += arg + '\0';
  EXPECT_EQ(proc_text(pid, "cmdline"), expected_args);
  // A session id equal to the pid means the server called setsid and leads its own session.
  EXPECT_EQ(session_of(pid), pid) << "a session of its own";
  EXPECT_TRUE(loopback_port_open(port));
  httplib::Client client("127.0.0.1", port);
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  const std::string listening = "zav MCP server listening on http://127.0.0.1:" + p + "/mcp\n";
  // Before any request, the log holds exactly one line.
  EXPECT_EQ(read_file(log_file()), listening);
  ProcessResult logs = bench.run({"mcp", "logs"});
  EXPECT_EQ(logs.status, 0);
  EXPECT_EQ(logs.out, listening);
}

TEST_F(McpBackground, AnIPv6HostIsWrittenInBracketsInTheAnswerAndTheLog) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback on this machine";

  ProcessResult run = bench.run({"mcp", "--host", "::1", "--port", p, "restart"});
  remember_pid();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "zav MCP server restarted on http://[::1]:" + p + "/mcp\n");
  EXPECT_EQ(read_file(log_file()), "zav MCP server listening on http://[::1]:" + p + "/mcp\n");
}

TEST_F(McpBackground, StopEndsTheServerAndRemovesThePidFile) {
  ASSERT_EQ(restart(port).status, 0);
  pid_t pid = remember_pid();
  ProcessResult stop = bench.run({"mcp", "stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "zav MCP server stopped.\n");
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
  EXPECT_TRUE(wait_gone(pid));
  EXPECT_FALSE(loopback_port_open(port));
}

TEST_F(McpBackground, RestartReplacesTheServerAndAppendsToTheLog) {
  ASSERT_EQ(restart(port).status, 0);
  pid_t first = remember_pid();
  uint16_t other = static_cast<uint16_t>(free_loopback_port());
  // The second restart uses another port, so a server still left on the first one could not be
  // mistaken for the new one.
  ProcessResult again = restart(other);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "zav MCP server restarted on http://127.0.0.1:" + std::to_string(other) + "/mcp\n");
  pid_t second = remember_pid();
  EXPECT_NE(first, second);
  EXPECT_TRUE(wait_gone(first));
  EXPECT_FALSE(process_gone(second));
  EXPECT_TRUE(loopback_port_open(other));
  // The log is appended, not truncated: both servers' lines appear in start order.
  EXPECT_EQ(read_file(log_file()), "zav MCP server listening on http://127.0.0.1:" + p + "/mcp\n" +
                                       "zav MCP server listening on http://127.0.0.1:" + std::to_string(other) + "/mcp\n");
  EXPECT_EQ(bench.run({"mcp", "stop"}).out, "zav MCP server stopped.\n");
  EXPECT_TRUE(wait_gone(second));
}

TEST_F(McpBackground, TwoRestartsAtOnceLeaveThePidFileNamingTheServerThatListens) {
  // Which child gets the port, and which pid is written last, vary from run
  // to run: a few rounds.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ProcessResult first, second;
    // Both restarts run at the same time on one port, and only one child can bind it. listener_of
    // finds that child from the socket tables, independently of the pid file.
    std::thread other([&] { second = bench.run({"mcp", "--port", p, "restart"}); });
    first = bench.run({"mcp", "--port", p, "restart"});
    other.join();
    pid_t listening = listener_of(port);
    // It is recorded for TearDown even though the pid file may name another process.
    started_.insert(listening);
    pid_t named = remember_pid();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    ASSERT_GT(listening, 0);
    EXPECT_EQ(named, listening);

    ProcessResult stop = bench.run({"mcp", "stop"});
    EXPECT_EQ(stop.out, "zav MCP server stopped.\n");
    ASSERT_TRUE(wait_gone(listening));
    EXPECT_FALSE(loopback_port_open(port));
  }
}

TEST_F(McpBackground, AStartFindsARunningServerAndLeavesItBe) {
  // A server in a terminal of its own holds the address: the restart has
  // nothing to stop, and its start finds the address answering.
  ServerChild foreground({zav_binary().string(), "mcp", "--port", p}, bench.env, bench.root());
  ASSERT_TRUE(foreground.wait_until_listening(port, 20s));
  ProcessResult run = restart(port);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "zav MCP server restarted on http://127.0.0.1:" + p + "/mcp\n");
  // The restart reports success but writes no pid file or log, and the foreground server keeps
  // running.
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
  EXPECT_FALSE(std::filesystem::exists(log_file()));
  EXPECT_FALSE(foreground.wait_for_exit(0ms).has_value());
}

TEST_F(McpBackground, AStalePidFileNeverKillsAnotherProcess) {
  // The pid file is made to name first an unrelated sleep and then a foreground server. Stop exits
  // 0 with some other message, removes the file, and kills neither.
  BackgroundProcess unrelated({"/bin/sleep", "300"}, bench.root() / "sleep.log");
  ServerChild foreground({zav_binary().string(), "mcp", "--port", p}, bench.env, bench.root());
  ASSERT_TRUE(foreground.wait_until_listening(port, 20s));
  for (pid_t other : {static_cast<pid_t>(unrelated.pid()), foreground.pid()}) {
    write_file(pid_file(), std::to_string(other));
    ProcessResult stop = bench.run({"mcp", "stop"});
    EXPECT_EQ(stop.status, 0);
    EXPECT_NE(stop.out, "zav MCP server stopped.\n");
    EXPECT_FALSE(std::filesystem::exists(pid_file()));
  }
  // The pause gives any signal that was sent time to take effect before both processes are
  // checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(unrelated.running());
  EXPECT_FALSE(foreground.wait_for_exit(0ms).has_value());
}

TEST_F(McpBackground, APidFileThatIsNoNumberStays) {
  write_file(pid_file(), "not a pid");
  ProcessResult stop = bench.run({"mcp", "stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_NE(stop.out, "zav MCP server stopped.\n");
  // Text that is not a number is left in place untouched.
  EXPECT_EQ(read_file(pid_file()), "not a pid");
}

// `mcp stop` always probes 127.0.0.1:3010, an address other tests and servers
// on this machine may hold: these run in private network namespaces, where
// the address is the test's alone.
class McpStopOnTheDefaultAddress : public McpBackground {
 protected:
  // Tests are skipped where the user cannot create network namespaces. network.log holds the
  // reason when the namespace is not ready.
  void SetUp() override {
    if (!PrivateNetwork::available()) GTEST_SKIP() << "no private network namespaces for this user";
    network = std::make_unique<PrivateNetwork>(bench.root() / "network.log");
    ASSERT_TRUE(network->ready()) << read_file(bench.root() / "network.log");
  }

  std::vector<std::string> inside(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{zav_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The zav command line is wrapped by the namespace, so the child binds 3010 inside it.
    return network->inside(argv);
  }
  ProcessResult run_inside(const std::vector<std::string>& args) const {
    ProcessOptions options;
    options.env = bench.env;
    options.cwd = bench.root();
    // This runs through run_process rather than bench.run, so the command executes inside the
    // namespace with the bench's environment and root as cwd.
    return run_process(inside(args), options);
  }

  std::unique_ptr<PrivateNetwork> network;
};

TEST_F(McpStopOnTheDefaultAddress, StopReportsAServerItDidNotStart) {
  // A server started with `zav mcp` in another terminal holds the address.
  ServerChild foreground(inside({"mcp", "--port", "3010"}), bench.env, bench.root());
  const std::string listening = "zav MCP server listening on http://127.0.0.1:3010/mcp";
  // The loop waits up to 1200 × 50 ms, about 60 seconds, for the listening line on stderr, and
  // fails at once if the server exits first.
  for (int i = 0; i < 1200 && foreground.stderr_text().find(listening) == std::string::npos; ++i) {
    ASSERT_FALSE(foreground.wait_for_exit(0ms).has_value()) << foreground.stderr_text();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(foreground.stderr_text().find(listening), std::string::npos) << foreground.stderr_text();

  ProcessResult stop = run_inside({"mcp", "stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "zav MCP server is running but wasn't started by zav (no pidfile at " + pid_file().string() +
                          ") — stop it manually.\n");
  EXPECT_FALSE(foreground.wait_for_exit(0ms).has_value()) << "the server was left running";
}

TEST_F(McpStopOnTheDefaultAddress, StopWithNothingRunning) {
  ProcessResult stop = run_inside({"mcp", "stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "zav MCP server is not running.\n");
}

// Whether `pid` has the file at `path` open.
bool holds_open(pid_t pid, const std::filesystem::path& path) {
  std::error_code ec;
  // fd links hold resolved absolute paths, so the wanted path is canonicalised too; otherwise a
  // symlinked bench root would never match.
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, ec);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    if (std::filesystem::read_symlink(fd.path(), ec) == wanted) return true;
  return false;
}

// A stop takes its turn under mcp.lock like a restart: one that went ahead in
// the middle of a restart would remove the pid file of the server just started.
TEST_F(McpBackground, StopWaitsForTheTurnARestartHolds) {
  ASSERT_EQ(restart(port).status, 0);
  const pid_t server = remember_pid();
  // The test holds the turn, as a restart in progress would.
  std::optional<platform::HeldFileLock> turn;
  {
    auto held = platform::lock_file(bench.state() / "mcp.lock", 10s);
    ASSERT_TRUE(held.ok()) << held.error().message();
    turn.emplace(std::move(held).value());
  }
  // bench.env is applied to this process for the scope, as start_piped is given no environment of
  // its own.
  ScopedEnv env;
  for (const auto& [name, value] : bench.env) env.set(name, value);
  auto stop = platform::start_piped(zav_binary(), {zav_binary().string(), "mcp", "stop"}, platform::ChildStdin::empty);
  ASSERT_TRUE(stop.ok());
  // The stop either asks for the turn or, not asking, goes ahead and ends.
  bool asked = false;
  // The loop polls up to 2400 × 50 ms, about 120 seconds. It ends when the child holds mcp.lock
  // open, or when it has exited without ever doing so.
  for (int i = 0; i < 2400 && !asked; ++i) {
    asked = holds_open(stop->pid(), bench.state() / "mcp.lock");
    auto ended = stop->wait_for_exit(0ms);
    if (!asked && ended.ok() && *ended == platform::ExitWait::Exited) break;
    if (!asked) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(asked) << "mcp stop never asked for the turn";
  // Even after 300 ms more, the stop must still be running. Meanwhile the pid file and the server
  // must be untouched.
  std::this_thread::sleep_for(300ms);
  auto still = stop->wait_for_exit(0ms);
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(*still, platform::ExitWait::StillRunning) << "mcp stop went ahead while the turn was held";
  EXPECT_TRUE(std::filesystem::exists(pid_file()));
  EXPECT_FALSE(process_gone(server));

  // Releasing the lock lets the waiting stop go ahead. It must then exit 0, print the stopped line
  // and end the server.
  turn.reset();
  auto done = stop->wait_for_exit(120s);
  ASSERT_TRUE(done.ok());
  ASSERT_EQ(*done, platform::ExitWait::Exited);
  auto status = stop->reap();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(stop->take_stdout().read_to_end(), "zav MCP server stopped.\n");
  EXPECT_TRUE(wait_gone(server));
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

TEST_F(McpBackground, ARestartThatCannotBindPointsAtTheLog) {
  // The port is held bound, so the detached server cannot listen. The restart exits 1 and points
  // at the log, which records the bind error.
  UnansweredPort held(port);
  ASSERT_TRUE(held.bound());
  ProcessResult run = restart(port);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: failed to restart MCP server; see " + log_file().string() + "\n");
  EXPECT_NE(read_file(log_file()).find("Address already in use"), std::string::npos) << read_file(log_file());
}

TEST_F(McpBackground, ALinkPlantedAtTheLogIsNotWrittenThrough) {
  std::filesystem::create_directories(bench.state());
  const std::filesystem::path victim = bench.root() / "victim.txt";
  write_file(victim, "precious\n");
  // The log path is a symlink to another file. The restart fails, leaves the target's text as it
  // was and the link in place, and starts no server.
  std::filesystem::create_symlink(victim, log_file());
  ProcessResult run = restart(port);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: failed to restart MCP server; see " + log_file().string() + "\n");
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_TRUE(std::filesystem::is_symlink(log_file()));
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
  EXPECT_FALSE(loopback_port_open(port));
}

TEST_F(McpBackground, LogsShowTheWholeLogOrItsLastLines) {
  ProcessResult none = bench.run({"mcp", "logs"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: no MCP log at " + log_file().string() + " yet\n");

  std::filesystem::create_directories(bench.state());
  struct Case {
    std::string log;
    std::vector<std::string> args;
    std::string out;
  };
  std::vector<Case> cases = {
      {"one\r\ntwo\nthree\n", {}, "one\r\ntwo\nthree\n"},
      {"one\r\ntwo\r\nthree\n", {"--lines", "2"}, "two\nthree\n"},
      {"only", {"--lines", "2"}, "only\n"},
      {"a\nb\n", {"--lines", "0"}, ""},
      {"a\n\nb", {"--lines", "2"}, "\nb\n"},
  };
  for (const Case& c : cases) {
    write_file(log_file(), c.log);
    std::vector<std::string> args{"mcp", "logs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult logs = bench.run(args);
    EXPECT_EQ(logs.status, 0);
    EXPECT_EQ(logs.out, c.out) << c.log;
  }
  // A log holding byte 0xFF, which never occurs in UTF-8, makes logs exit 1.
  write_file(log_file(), "bad \xff byte\n");
  EXPECT_EQ(bench.run({"mcp", "logs"}).status, 1);
}

}  // namespace
}  // namespace zav::test
