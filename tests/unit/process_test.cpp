#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/environment.h"
#include "platform/in_place_file.h"
#include "support/zav_bench.h"
#include "tools/run/runner.h"

namespace zav::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Sets PATH and the working directory for one test and puts both back after.
class PathScope {
 public:
  PathScope(const std::string& path, const fs::path& cwd) : old_path_(env_var("PATH")), old_cwd_(fs::current_path()) {
    set_env_var("PATH", path);
    fs::current_path(cwd);
  }
  ~PathScope() {
    fs::current_path(old_cwd_);
    if (old_path_) set_env_var("PATH", *old_path_);
    else unset_env_var("PATH");
  }

 private:
  std::optional<std::string> old_path_;
  fs::path old_cwd_;
};

TEST(FindExecutable, NeverSearchesTheWorkingDirectory) {
  test::TempDir dir;
  fs::path bin = dir.path() / "bin";
  test::write_script(dir.path() / "zav-probe-tool", "#!/bin/sh\necho cwd\n");
  test::write_script(bin / "zav-probe-tool", "#!/bin/sh\necho bin\n");
  test::write_file(bin / "zav-not-executable", "text\n");
  fs::create_directories(bin / "zav-a-folder");

  struct Case {
    std::string path;
    std::optional<fs::path> found;
  } cases[] = {
      {"", std::nullopt},                // empty PATH
      {":", std::nullopt},               // empty entries
      {"::/nonexistent", std::nullopt},  // empty entries beside a real one
      {".", std::nullopt},               // the working directory by name
      {"bin", std::nullopt},             // relative entries hang on the working directory too
      {":" + bin.string(), bin / "zav-probe-tool"},
      {"/nonexistent:" + bin.string() + ":", bin / "zav-probe-tool"},
  };
  PathScope scope("", dir.path());
  for (const auto& c : cases) {
    set_env_var("PATH", c.path);
    EXPECT_EQ(find_executable("zav-probe-tool"), c.found) << "PATH=" << c.path;
  }
  set_env_var("PATH", bin.string());
  EXPECT_EQ(find_executable("zav-not-executable"), std::nullopt);
  EXPECT_EQ(find_executable("zav-a-folder"), std::nullopt);
  // A name with a slash is a path, relative ones included.
  EXPECT_EQ(find_executable("./zav-probe-tool"), fs::path("./zav-probe-tool"));
  EXPECT_EQ(find_executable("./absent"), std::nullopt);

  // The runner follows the same rule: with an empty PATH entry, the tool in
  // the working directory is not run.
  set_env_var("PATH", ":/nonexistent");
  tools::ToolOutput out = tools::run_tool({"zav-probe-tool"}, 30);
  EXPECT_EQ(out.stderr, "Executable not found: zav-probe-tool");
  set_env_var("PATH", "/nonexistent:" + bin.string());
  EXPECT_EQ(tools::run_tool({"zav-probe-tool"}, 30).stdout, "bin\n");
}

TEST(PipedChild, RunsInItsOwnProcessGroup) {
  auto sh = find_executable("sh");
  ASSERT_TRUE(sh);
  auto child = start_piped(*sh, {"sh", "-c", "echo $$; cut -d' ' -f5 /proc/$$/stat"});
  ASSERT_TRUE(child) << child.error().message();
  std::string text = child->take_stdout().read_to_end();
  auto waited = child->wait_for_exit(seconds(30));
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, ExitWait::Exited);
  EXPECT_EQ(*child->reap(), 0);
  // The first line is the child's pid, the second its process group id.
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(std::stol(text.substr(0, nl)), child->pid());
  EXPECT_EQ(std::stol(text.substr(nl + 1)), child->pid());
}

// Where the system offers no process handle, the wait looks at the child a
// few times a second instead; the kill and the exit code are the same.
TEST(PipedChild, WaitWithoutAProcessHandle) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  PipedChild child(pid, -1, PipeReader(), PipeReader());
  auto start = steady_clock::now();
  auto waited = child.wait_for_exit(milliseconds(200));
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, ExitWait::StillRunning);
  EXPECT_GE(steady_clock::now() - start, milliseconds(150));
  child.kill_group();
  waited = child.wait_for_exit(seconds(10));
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, ExitWait::Exited);
  auto code = child.reap();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 128 + SIGKILL);
}

void wait_for_text(const fs::path& file, const std::string& needle) {
  for (auto until = steady_clock::now() + seconds(10); steady_clock::now() < until;) {
    if (test::read_file(file).find(needle) != std::string::npos) return;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

TEST(StartDetached, OwnSessionNullInputOutputIntoTheLog) {
  test::TempDir dir;
  fs::path log = dir.path() / "bg.log";
  for (bool append : {true, false}) {
    test::write_file(log, "earlier run\n");
    auto pid = start_detached({"sh", "-c",
                               "echo out; echo err >&2; readlink /proc/self/fd/0; "
                               "echo session=$(cut -d' ' -f6 /proc/$$/stat); echo done"},
                              log, append);
    ASSERT_TRUE(pid) << pid.error().message();
    wait_for_text(log, "done\n");
    int status = 0;
    ::waitpid(*pid, &status, 0);  // the test reaps what it started
    std::string text = test::read_file(log);
    EXPECT_EQ(text.find("earlier run\n") != std::string::npos, append) << text;
    EXPECT_NE(text.find("out\n"), std::string::npos) << text;
    EXPECT_NE(text.find("err\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/null\n"), std::string::npos) << text;
    EXPECT_NE(text.find("session=" + std::to_string(*pid) + "\n"), std::string::npos) << text;
  }
  EXPECT_FALSE(start_detached({"zav-no-such-tool-4711"}, log, true));
}

// mcp.log and update.log take a child's output where they stand: a link
// planted at the name must not carry it into the file it names.
TEST(StartDetached, ALinkAtTheLogIsRefusedAndNoChildStarts) {
  test::TempDir dir;
  const fs::path target = dir.path() / "victim";
  const fs::path marker = dir.path() / "started";
  for (bool append : {true, false}) {
    test::write_file(target, "precious\n");
    const fs::path log = dir.path() / (append ? "mcp.log" : "update.log");
    fs::create_symlink(target, log);
    auto pid = start_detached({"sh", "-c", "echo written; touch " + marker.string()}, log, append);
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().message(), kLinkRefusal);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(test::read_file(target), "precious\n");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::is_symlink(log));
  }
}

}  // namespace
}  // namespace zav::platform
