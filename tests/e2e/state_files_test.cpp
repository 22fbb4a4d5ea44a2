// Whatever stands at the names of the state files (a FIFO, a folder, a link to
// a device), every command that reads or opens them finishes: nothing is
// opened that could make it wait or read without end.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_sysfs.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {
namespace fs = std::filesystem;

// Generous: each command here ends in well under a second on an idle machine.
constexpr std::chrono::seconds kFinishLimit{90};

struct Planted {
  const char* what;
  std::function<void(const fs::path&)> plant;
};

const Planted kFifo{"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }};
const Planted kFolder{"a folder", [](const fs::path& p) { fs::create_directories(p); }};
const Planted kEndlessDevice{"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }};

struct StateName {
  const char* name;
  std::vector<std::string> args;  // a command that reads or opens it
  bool due_update_check;          // the after-command update check would start a run
  // Run as an installed copy: a copy in a build folder skips the update
  // check, and with it every read of the update's files.
  bool installed;
  int status;  // what the command answers, as with nothing at the name
  std::vector<Planted> kinds;
};

// A copy of the program as a package manager would install it: outside any
// build folder and not named by an install marker.
ProcessResult run_installed(const ZavBench& bench, const std::vector<std::string>& args) {
  const fs::path exe = bench.root() / "venv" / "bin" / "zav";
  fs::create_directories(exe.parent_path());
  fs::copy_file(ZAV_UPDATE_PROGRAM_PATH, exe, fs::copy_options::overwrite_existing);
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env = bench.env;
  options.cwd = bench.root();
  options.timeout = kFinishLimit;
  return run_process(argv, options);
}

TEST(StateFiles, SpecialFilesAtStateNamesNeverHoldACommand) {
  const std::vector<StateName> names = {
      {"config.json", {"status"}, false, false, 0, {kFifo, kFolder, kEndlessDevice}},
      {"policy.json", {"policy"}, false, false, 0, {kFifo, kFolder, kEndlessDevice}},
      {"update.json", {"connect"}, false, true, 0, {kFifo, kFolder, kEndlessDevice}},
      {"install-channel", {"connect"}, false, true, 0, {kFifo, kFolder, kEndlessDevice}},
      {"update.lock", {"connect"}, false, true, 0, {kFifo, kFolder}},
      {"update.log", {"connect"}, true, true, 0, {kFifo, kFolder}},
      {"board_hwids_cache.json", {"status"}, false, false, 0, {kFifo, kFolder, kEndlessDevice}},
      {"mcp.pid", {"mcp", "stop"}, false, false, 0, {kFifo, kFolder, kEndlessDevice}},
      {"mcp.log", {"mcp", "logs"}, false, false, 1, {kFifo, kFolder, kEndlessDevice}},
  };
  for (const auto& s : names) {
    for (const auto& kind : s.kinds) {
      SCOPED_TRACE(std::string(kind.what) + " at " + s.name);
      ZavBench bench;
      // The after-command update check is on (an installed copy reads
      // update.json, install-channel and update.lock, and opens update.log);
      // a background run, where one starts, can only reach a closed port on
      // loopback.
      bench.env["ZAV_UPDATE_BASE_URL"] = "http://127.0.0.1:9/releases";
      if (!s.due_update_check) bench.env["ZAV_UPDATE_EVERY_HOURS"] = "1000000";
      // A board on a USB port: status looks its ids up in the board index.
      add_sysfs_acm_board(bench.root() / "sys", "ttyACM0", "1a2b", "3c4d");
      bench.env["ZAV_SYSFS_ROOT"] = (bench.root() / "sys").string();
      const fs::path at = bench.state() / s.name;
      kind.plant(at);
      ProcessResult r = s.installed ? run_installed(bench, s.args) : bench.run(s.args, "", kFinishLimit);
      ASSERT_FALSE(r.timed_out) << r.out << r.err;
      EXPECT_EQ(r.status, s.status) << r.err;
      // The update check falls back from what it cannot use without a word.
      if (s.installed) {
        EXPECT_EQ(r.err, "");
      }
      EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << "a command leaves what it could not use";
    }
  }
}

// What the commands say of what they could not read: the store's read error
// where a Part gives one, the fallbacks elsewhere.
TEST(StateFiles, WhatCannotBeReadIsNamedOrFallsBack) {
  ZavBench bench;
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  bench.env["ZAV_NO_NUDGE"] = "1";
  ASSERT_EQ(::mkfifo((bench.state() / "config.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((bench.state() / "mcp.log").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((bench.state() / "policy.json").c_str(), 0600), 0);

  ProcessResult auth = bench.run({"auth", "status"}, "", kFinishLimit);
  ASSERT_FALSE(auth.timed_out);
  EXPECT_EQ(auth.status, 1);
  EXPECT_EQ(auth.err, "error: Could not read config: not a regular file (a FIFO)\n");

  ProcessResult logs = bench.run({"mcp", "logs"}, "", kFinishLimit);
  ASSERT_FALSE(logs.timed_out);
  EXPECT_EQ(logs.status, 1);
  EXPECT_NE(logs.err.find("no MCP log at " + (bench.state() / "mcp.log").string() + " yet"), std::string::npos)
      << logs.err;

  ProcessResult policy = bench.run({"policy"}, "", kFinishLimit);
  ASSERT_FALSE(policy.timed_out);
  EXPECT_EQ(policy.status, 0) << policy.err;
}

}  // namespace
}  // namespace zav::test
