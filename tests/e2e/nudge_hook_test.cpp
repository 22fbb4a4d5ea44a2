/*
 * End-to-end tests of the hook that runs after a command: each command that reaches it adds one to
 * nudge_count in config.json and, when the count is a multiple of ZAV_NUDGE_EVERY, prints one of
 * two texts on standard error. Each test drives the zav binary through ZavBench and reads the
 * stored count back with parse_config. Together they check how the texts alternate, that
 * concurrent commands each add their count, the off switch, commands that end before the hook, a
 * broken config, and colour. stderr_with_terminal_stdout forks zav itself, because colour depends
 * on standard output being a terminal, which bench.run does not give.
 */
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/defaults.h"
#include "mcp_server/adapters/nudge_words.h"
#include "platform/exclusive_file.h"
#include "support/nudge_texts.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {
namespace fs = std::filesystem;

// References to the shared texts from support/nudge_texts.h, so the expectations follow any change
// to those texts.
const std::string& kStar = kStarNudge;
const std::string& kUpgrade = kUpgradeNudge;
const std::string kConnectLine = "zav connect is not implemented yet \xE2\x80\x94 see docs/ROADMAP.md\n";

// A config that fails to parse records a non-fatal failure and yields 0, so a caller expecting a
// positive count fails too.
uint64_t stored_count(const fs::path& config_file) {
  auto parsed = parse_config(read_file(config_file));
  EXPECT_TRUE(parsed.ok());
  return parsed ? parsed->nudge_count : 0;
}
uint64_t stored_count(const ZavBench& bench) { return stored_count(bench.config_file()); }

// Under the default period the 5th command shows the star text and the 10th the upgrade text, with
// no nudge in between. The first run also creates config.json, readable and writable by its owner
// only.
TEST(NudgeHook, CountsCommandsAndAlternatesTheTwoTexts) {
  ZavBench bench;
  ProcessResult first = bench.run({"connect"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, kConnectLine);
  EXPECT_EQ(first.err, "");
  ASSERT_TRUE(fs::exists(bench.config_file()));
  EXPECT_EQ(fs::status(bench.config_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(stored_count(bench), 1u);

  for (uint64_t run = 2; run <= 10; ++run) {
    ProcessResult r = bench.run({"connect"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kConnectLine);
    if (run == 5)
      EXPECT_EQ(r.err, "\n" + kStar + "\n");  // no colour: standard output is not a terminal
    else if (run == 10)
      EXPECT_EQ(r.err, "\n" + kUpgrade + "\n");
    else
      EXPECT_EQ(r.err, "") << "run " << run;
  }
  EXPECT_EQ(stored_count(bench), 10u);
  // nudge_text(count, period) is checked with counts 5 and 10 at period 5: the first must name the
  // project repository, the second the maker's web site.
  EXPECT_NE(mcp::nudge_text(5, 5)->find(kProjectRepositoryUrl), std::string::npos);
  EXPECT_NE(mcp::nudge_text(10, 5)->find(kMakerWebSiteUrl), std::string::npos);
}

// Each command's count is a load-change-save of config.json; commands that end
// at once must each add theirs, not write back a count another has passed. A
// state folder that is a link to the real one (dotfiles) counts alike, in the
// real folder, under the real folder's lock: while another process holds it,
// a command waits its while, then leaves the count alone.
TEST(NudgeHook, CommandsEndingAtOnceEachAddToTheCount) {
  // The same race runs twice: once with the state folder a plain directory, once with it a symlink
  // to dotfiles/zav, where every count must land in the real folder's config.json.
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a linked state folder" : "a plain state folder");
    ZavBench bench;
    // A period of 1000 keeps every nudge out of these 24 runs, so only the stored count is
    // checked.
    bench.env["ZAV_NUDGE_EVERY"] = "1000";
    const fs::path real = linked ? bench.root() / "dotfiles" / "zav" : bench.state();
    if (linked) {
      fs::create_directories(real);
      fs::remove_all(bench.state());
      fs::create_directory_symlink(real, bench.state());
    }
    constexpr int kCommands = 24;
    std::vector<std::thread> runs;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < kCommands; ++i)
      runs.emplace_back([&] { succeeded += bench.run({"connect"}).status == 0 ? 1 : 0; });
    for (auto& run : runs) run.join();
    EXPECT_EQ(succeeded.load(), kCommands);
    EXPECT_EQ(stored_count(real / "config.json"), static_cast<uint64_t>(kCommands));

    if (linked) {
      // The real folder's lock is taken with zero wait and held while one more command runs. That
      // command must still exit 0 and print nothing, and the count must stay at 24.
      auto held = platform::lock_folder(real, std::chrono::milliseconds(0));
      ASSERT_TRUE(held) << held.error().message();
      ProcessResult kept_out = bench.run({"connect"});
      EXPECT_EQ(kept_out.status, 0) << kept_out.err;
      EXPECT_EQ(kept_out.err, "");
      EXPECT_EQ(stored_count(real / "config.json"), static_cast<uint64_t>(kCommands));
    }
  }
}

// The period is trimmed and read again on every command: with " 2 " the 2nd command nudges, and
// after the change to "3" the 3rd nudges too, because the stored count of 3 is a multiple of the
// new period.
TEST(NudgeHook, PeriodIsReadAtEveryCommand) {
  ZavBench bench;
  bench.env["ZAV_NUDGE_EVERY"] = " 2 ";
  EXPECT_EQ(bench.run({"connect"}).err, "");
  EXPECT_EQ(bench.run({"connect"}).err, "\n" + kStar + "\n");
  bench.env["ZAV_NUDGE_EVERY"] = "3";
  EXPECT_EQ(bench.run({"connect"}).err, "\n" + kStar + "\n");
}

// ZAV_NO_NUDGE overrides a period of 1. The hook does not even create config.json.
TEST(NudgeHook, OffSwitchLeavesNoFile) {
  ZavBench bench;
  bench.env["ZAV_NO_NUDGE"] = "1";
  bench.env["ZAV_NUDGE_EVERY"] = "1";
  ProcessResult r = bench.run({"connect"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(bench.config_file()));
}

// `test` exits with 2 and `--version` with 0 before the hook runs. The config bytes stay identical
// and the count stays at 1.
TEST(NudgeHook, CommandsThatEndBeforeTheHooksLeaveTheCountAlone) {
  ZavBench bench;
  bench.env["ZAV_NUDGE_EVERY"] = "1";
  ASSERT_EQ(bench.run({"connect"}).status, 0);
  const std::string before = read_file(bench.config_file());
  ProcessResult test = bench.run({"test"});
  EXPECT_EQ(test.status, 2);
  ProcessResult version = bench.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(read_file(bench.config_file()), before);
  EXPECT_EQ(stored_count(bench), 1u);
}

// The trailing comma makes the JSON unparsable. The hook must neither rewrite the file nor nudge,
// and the command itself still succeeds.
TEST(NudgeHook, UnparsableConfigurationIsLeftAsItIsAndNoNudgeIsShown) {
  ZavBench bench;
  bench.env["ZAV_NUDGE_EVERY"] = "1";
  const std::string broken = "{\"version\": \"1\", \"default_device\": {},\n\"nudge_count\": 4,}\n";
  write_file(bench.config_file(), broken);
  ProcessResult r = bench.run({"connect"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kConnectLine);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(bench.config_file()), broken);
}

// Runs zav with standard output on a terminal and standard error on a pipe;
// gives what arrived on standard error.
std::string stderr_with_terminal_stdout(const ZavBench& bench, const std::vector<std::string>& args) {
  // openpty gives a terminal for the child's standard output. The pipe is O_CLOEXEC so only the
  // dup2'd descriptor 2 survives execve.
  int master = -1, slave = -1;
  // Setup failures come back as the returned text, which then fails the caller's EXPECT_EQ.
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return "pipe failed";
  // The environment and argument arrays are built before fork, so the child only has to dup2, open
  // and execve.
  std::vector<std::string> env_strings, argv{zav_binary().string()};
  for (const auto& [k, v] : bench.env) env_strings.push_back(k + "=" + v);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> envp, argp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) argp.push_back(s.data());
  argp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(slave, 1);
    ::dup2(err_pipe[1], 2);
    // Standard input comes from /dev/null so zav never waits on terminal input. If execve fails,
    // the child exits with 127.
    int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(err_pipe[1]);
  // The read loop ends at EOF, which arrives only once every write end is closed. The parent's
  // write end is closed just above; the child's closes when it exits.
  std::string err;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0) err.append(buffer, static_cast<size_t>(n));
  ::close(err_pipe[0]);
  // waitpid only reaps the child; its exit status is not checked. The master side is closed only
  // after the child has ended.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return err;
}

// With period 1 every command nudges. With TERM=xterm the star text is wrapped in the ANSI cyan
// and reset codes. The second call, with TERM=dumb, is count 2, so it shows the upgrade text
// uncoloured.
TEST(NudgeHook, CyanOnlyWhenStandardOutputIsATerminal) {
  ZavBench bench;
  bench.env["ZAV_NUDGE_EVERY"] = "1";
  bench.env["TERM"] = "xterm";
  EXPECT_EQ(stderr_with_terminal_stdout(bench, {"connect"}), "\n\x1b[36m" + kStar + "\x1b[0m\n");
  bench.env["TERM"] = "dumb";
  EXPECT_EQ(stderr_with_terminal_stdout(bench, {"connect"}), "\n" + kUpgrade + "\n");
}

}  // namespace
}  // namespace zav::test
