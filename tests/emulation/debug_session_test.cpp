// A debug session against an emulated STM32F405: a real GDB, a stand-in
// OpenOCD that runs the firmware in QEMU, and the real Debian OpenOCD with
// no probe attached.
#include "tools/debug/debug_session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "mcp_server/adapters/debug_words.h"
#include "support/background_process.h"
#include "support/emulated_stm32.h"
#include "support/scoped_env.h"
#include "support/server_child.h"
#include "support/zav_bench.h"

namespace zav::tools {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A process counts as alive while its /proc entry exists, and an unreaped zombie still has one, so
// the EXPECT_FALSE checks after quit() hold only once each child is both gone and reaped.
bool alive(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// Plans and launches as `zav debug` does, a failed plan phrased as the command phrases it.
Result<std::unique_ptr<DebugSession>> start_debug_session(const DebugLookup& lookup, const DebugStartRequest& request,
                                                          const DebugTimings& timings = {}) {
  auto plan = plan_debug_session(lookup, request);
  // A planning failure becomes the message text the command would print, which is why the tests
  // below compare against exact sentences. Launching happens only after planning succeeds.
  if (!plan) return mcp::debug_setup_error(plan.error());
  return launch_debug_session(*plan, timings);
}

// A session set-up of the test's own: the firmware, a GDB named like the Arm
// one (a link to gdb-multiarch) and the stand-in OpenOCD, all under one folder
// whose path marks every process the session starts.
struct Stm32Bench {
  // Every path below lives under this folder, so its path string is the marker that the process
  // checks search for among running processes.
  test::TempDir dir;
  fs::path elf;
  DebugLookup lookup;
  test::ScopedEnv env;
  Stm32Bench() {
    elf = test::build_stm32_firmware(dir.path() / "fw");
    fs::create_directories(dir.path() / "bin");
    // The session sees the link's name, not its target, so gdb-multiarch is found under the Arm
    // GDB name.
    fs::create_symlink(test::multiarch_gdb(), dir.path() / "bin" / "arm-none-eabi-gdb");
    lookup.debug.openocd_path = test::openocd_standin().string();
    lookup.debug.gdb_path = (dir.path() / "bin" / "arm-none-eabi-gdb").string();
    lookup.packages_dir = dir.path() / "packages";
    lookup.pio_area = dir.path() / "zav_pio";
    lookup.sketch_area = dir.path() / "zav_sketch";
    // Reports no attached boards, so nothing plugged into the machine running the test enters the
    // plan.
    lookup.attached_boards = [] { return std::vector<DetectedBoard>{}; };
    // A loopback port that is free at construction. RefusesWhenTheGdbPortIsTaken binds this same
    // port to make it busy.
    lookup.gdb_port = static_cast<uint16_t>(test::free_loopback_port());
    env.set("ZAV_GDB_PORT", std::to_string(lookup.gdb_port));
    env.set("STANDIN_FIRMWARE", elf.string());
  }
  std::string marker() const { return dir.path().string(); }
  // Asks for the built ELF on nucleo_f405rg with the third request field left empty. Timings
  // default to a plain DebugTimings{}.
  Result<std::unique_ptr<DebugSession>> start(DebugTimings timings = {}) {
    return start_debug_session(lookup, {elf.string(), "nucleo_f405rg", std::nullopt}, timings);
  }
};

TEST(DebugSessionEmulated, WholeSessionAgainstTheEmulatedTarget) {
  Stm32Bench bench;
  auto started = bench.start();
  ASSERT_TRUE(started.ok()) << started.error().message();
  // A reference into the unique_ptr. It stays valid until started->reset() at the end destroys the
  // session.
  DebugSession& s = **started;

  json info = s.info();
  EXPECT_EQ(info["chip"], "stm32f4");
  EXPECT_EQ(info["elf"], bench.elf.string());
  // A fresh session is halted at reset, so its first frame is reset_handler.
  EXPECT_EQ(info["halted"], true);
  EXPECT_EQ(info["frame"]["function"], "reset_handler");

  json bp = s.set_breakpoint("add_scaled").value();
  EXPECT_EQ(bp["function"], "add_scaled");
  EXPECT_EQ(bp["location"], "add_scaled");
  // GDB's MI reports breakpoint numbers as strings, and they come back that way.
  EXPECT_EQ(bp["number"], "1");

  EXPECT_EQ(s.continue_execution().value(), json({{"state", "running"}}));
  // While the target runs, frame queries are refused with a hint instead of waiting for a stop.
  EXPECT_EQ(s.backtrace().error().message(), "target is running — call pause_execution first");
  json paused = s.pause().value();
  EXPECT_EQ(paused["halted"], true);
  // On a slow machine the pause can come before the emulated core reaches
  // the breakpoint, even inside add_scaled before its arguments are stored;
  // running on from there must still stop at it.
  for (int again = 0; again < 20 && paused["frame"]["address"] != bp["address"]; ++again) {
    EXPECT_EQ(s.continue_execution().value(), json({{"state", "running"}}));
    paused = s.pause().value();
  }
  // This must hold even if all 20 rounds miss the breakpoint's address, because a pause inside
  // add_scaled still names that function.
  EXPECT_EQ(paused["frame"]["function"], "add_scaled");

  json frames = s.backtrace().value()["frames"];
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0]["function"], "add_scaled");
  // Frame levels are strings as MI gives them, while variables() below reports its frame as a
  // number.
  EXPECT_EQ(frames[0]["level"], "0");
  EXPECT_EQ(frames[1]["function"], "main");

  json vars = s.variables(0).value();
  EXPECT_EQ(vars["frame"], 0);
  // At the breakpoint the first argument a already holds 10. variables(1) looks one frame up, into
  // main.
  EXPECT_EQ(vars["variables"][0], json({{"name", "a"}, {"value", "10"}}));
  json outer = s.variables(1).value();
  EXPECT_EQ(outer["variables"][0]["name"], "values");

  json here = s.expand_variable("here").value();
  EXPECT_EQ(here["type"], "struct point");
  ASSERT_EQ(here["children"].size(), 3u);
  EXPECT_EQ(here["children"][0], json({{"name", "x"}, {"type", "int"}, {"value", "1"}}));
  // Element 3 of values is 40, the same value evaluate("values[3]") gives in the MCP test.
  EXPECT_EQ(s.expand_variable("values").value()["children"][3]["value"], "40");
  EXPECT_EQ(s.variables(0).value()["frame"], 0);

  json regs = s.registers().value()["registers"];
  EXPECT_TRUE(regs.contains("pc"));
  EXPECT_TRUE(regs.contains("sp"));
  // GDB's register name list can hold empty names for unused numbers, and none of them may surface
  // as a key.
  EXPECT_FALSE(regs.contains(""));
  // GDB prints the pc without leading zeros, so an address in the STM32F405's flash at 0x08000000
  // starts with 0x80000.
  EXPECT_TRUE(regs["pc"].get<std::string>().starts_with("0x80000")) << regs["pc"];

  // Four bytes at counter give eight hex digits. The dump starts at the variable's address in
  // SRAM, which begins at 0x20000000.
  json mem = s.read_memory("&counter", 4).value();
  EXPECT_EQ(mem["count"], 4);
  EXPECT_EQ(mem["hex"].get<std::string>().size(), 8u);
  EXPECT_TRUE(mem["dump"].get<std::string>().starts_with("0x2000")) << mem.dump();

  // With a = 10, the expression 10 * 2 + b gives 22, so b holds 2 at this stop.
  EXPECT_EQ(s.evaluate("a * 2 + b").value(), json({{"expression", "a * 2 + b"}, {"value", "22"}}));
  // A GDB error comes back as its own message text.
  EXPECT_EQ(s.evaluate("no_such_symbol").error().message(), "No symbol \"no_such_symbol\" in current context.");

  json stepped = s.step("over").value();
  EXPECT_EQ(stepped["frame"]["function"], "add_scaled");
  // Stepping over moves to another line of the same function, and stepping out then returns to
  // main.
  EXPECT_NE(stepped["frame"]["line"], paused["frame"]["line"]);
  EXPECT_EQ(s.step("out").value()["frame"]["function"], "main");
  // Step kinds are matched case-sensitively, so "Over" is rejected.
  EXPECT_EQ(s.step("Over").error().message(), "unknown step kind \"Over\" — use over | into | out");

  // The command is trimmed before it is sent and echoed back trimmed. A console command's printed
  // text is gathered into output.
  json console = s.raw_command("  info frame  ").value();
  EXPECT_EQ(console["command"], "info frame");
  EXPECT_NE(console["output"].get<std::string>().find("Stack level 0"), std::string::npos);
  // A command that starts with a dash goes to GDB as MI and answers with a parsed result instead
  // of console text.
  json mi = s.raw_command("-stack-info-depth").value();
  EXPECT_TRUE(mi["result"].contains("depth"));
  // An MI command GDB does not know is an error, not an empty result.
  EXPECT_FALSE(s.raw_command("-no-such-command").ok());

  // The pids are taken before quit(), since both children must already be gone when it returns.
  pid_t gdb = s.gdb_pid(), openocd = s.openocd_pid();
  EXPECT_TRUE(alive(gdb));
  EXPECT_TRUE(alive(openocd));
  s.quit();
  EXPECT_FALSE(alive(gdb));
  EXPECT_FALSE(alive(openocd));
  // Destroying the session after quit() must leave nothing under the bench folder running.
  started->reset();
  EXPECT_TRUE(test::no_process_mentions(bench.marker()));
}

// A pause while already halted still answers halted, and a second continue while running still
// answers running instead of failing.
TEST(DebugSessionEmulated, PauseWhileHaltedAndTwoContinues) {
  Stm32Bench bench;
  auto started = bench.start();
  ASSERT_TRUE(started.ok()) << started.error().message();
  DebugSession& s = **started;
  EXPECT_EQ(s.pause().value()["halted"], true);
  EXPECT_EQ(s.continue_execution().value()["state"], "running");
  EXPECT_EQ(s.continue_execution().value()["state"], "running");
  // While the target runs, info() carries no frame key at all and halted is false.
  EXPECT_EQ(s.info(), json({{"chip", "stm32f4"}, {"elf", bench.elf.string()}, {"halted", false}}));
  EXPECT_EQ(s.pause().value()["halted"], true);
  EXPECT_TRUE(s.backtrace().ok());
  started->reset();
  EXPECT_TRUE(test::no_process_mentions(bench.marker()));
}

TEST(DebugSessionEmulated, WithoutElfTheSessionRunsWithoutSymbols) {
  Stm32Bench bench;
  auto started = start_debug_session(bench.lookup, {std::nullopt, "nucleo_f405rg", std::nullopt});
  ASSERT_TRUE(started.ok()) << started.error().message();
  // With no ELF in the request the session still starts, and info() reports elf as null.
  EXPECT_TRUE((*started)->info()["elf"].is_null());
  started->reset();
  EXPECT_TRUE(test::no_process_mentions(bench.marker()));
}

TEST(DebugSessionEmulated, RefusesWhenTheGdbPortIsTaken) {
  Stm32Bench bench;
  // The port is bound and listening before the start, so the session finds it busy. The listener
  // is closed only after start returns.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(bench.lookup.gdb_port);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  auto started = bench.start();
  ::close(listener);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(),
            "port " + std::to_string(bench.lookup.gdb_port) +
                " on 127.0.0.1 is already in use — another GDB server (the OpenOCD of another debug session?) is "
                "listening there; stop it first");
  // A refused start leaves no process mentioning the bench folder.
  EXPECT_TRUE(test::processes_mentioning(bench.marker()).empty());
}

TEST(DebugSessionEmulated, RealOpenOcdWithoutAProbeExits) {
  Stm32Bench bench;
  // The real OpenOCD with a real config but no probe exits on its own. The text after the fixed
  // first line must carry its "open failed" error.
  bench.lookup.debug.openocd_path = "/usr/bin/openocd";
  bench.lookup.debug.openocd_config = test::real_openocd_config().string();
  auto started = bench.start();
  ASSERT_FALSE(started.ok());
  const std::string& text = started.error().message();
  EXPECT_TRUE(text.starts_with("OpenOCD exited before the GDB server came up:\n")) << text;
  EXPECT_NE(text.find("Error: open failed"), std::string::npos) << text;
  // Neither this OpenOCD binary nor its config lies under the bench folder, so the marker check
  // could miss it. This test looks for any child process instead.
  EXPECT_TRUE(test::child_processes().empty());
}

TEST(DebugSessionEmulated, ServerThatNeverComesUpTimesOut) {
  Stm32Bench bench;
  // This OpenOCD prints one line and sleeps without ever opening the port. With server_wait at 1s,
  // the failure names the port and the wait, then appends what it printed.
  test::write_script(bench.dir.path() / "bin" / "openocd", "#!/bin/sh\necho 'Info : waiting' >&2\nsleep 600\n");
  bench.lookup.debug.openocd_path = (bench.dir.path() / "bin" / "openocd").string();
  DebugTimings quick;
  quick.server_wait = 1s;
  auto started = bench.start(quick);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "OpenOCD did not start a GDB server on :" +
                                           std::to_string(bench.lookup.gdb_port) + " within 1s\nInfo : waiting");
  EXPECT_TRUE(test::no_process_mentions(bench.marker()));
}

// A GDB that shows its prompt and then never answers: the start fails on the
// exchange's time-out and nothing is left running.
TEST(DebugSessionEmulated, SilentGdbTimesOutAndNothingRemains) {
  Stm32Bench bench;
  fs::path fake = bench.dir.path() / "bin" / "silent-gdb";
  // The script shows the prompt once and never reads or answers. The first command, loading the
  // ELF's symbols, therefore hits the 1s exchange limit.
  test::write_script(fake, "#!/bin/sh\necho '(gdb) '\nsleep 600\n");
  bench.lookup.debug.gdb_path = fake.string();
  DebugTimings quick;
  quick.exchange = 1s;
  auto started = bench.start(quick);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "GDB timed out on `-file-exec-and-symbols \"" + bench.elf.string() + "\"`");
  EXPECT_TRUE(test::no_process_mentions(bench.marker()));
}

// Garbage and a refusal from GDB: the refusal's text ends the start.
TEST(DebugSessionEmulated, GdbRefusingTheSymbolsEndsTheStart) {
  Stm32Bench bench;
  fs::path fake = bench.dir.path() / "bin" / "refusing-gdb";
  // The script prints a line that is not MI output, then a prompt. After reading one command it
  // prints an MI error record whose msg holds escaped quotes, then goes silent.
  test::write_script(fake,
                     "#!/bin/sh\necho 'garbage }{ from gdb'\necho '(gdb) '\nread line\n"
                     "echo '^error,msg=\"bad \\\"elf\\\"\"'\necho '(gdb) '\nsleep 600\n");
  bench.lookup.debug.gdb_path = fake.string();
  auto started = bench.start();
  ASSERT_FALSE(started.ok());
  // The escaped quotes in the record's msg come back as plain quotes. The garbage line before the
  // prompt does not end the start.
  EXPECT_EQ(started.error().message(), "bad \"elf\"");
  EXPECT_TRUE(test::no_process_mentions(bench.marker()));
}

TEST(DebugSessionEmulated, MissingToolsAndElf) {
  Stm32Bench bench;
  test::ScopedEnv env;
  // PATH points at a folder that does not exist, so only tool paths given in the lookup can be
  // found.
  env.set("PATH", (bench.dir.path() / "nothing").string());
  DebugLookup none = bench.lookup;
  // Clearing debug drops the OpenOCD and GDB paths that the bench set.
  none.debug = {};
  EXPECT_EQ(plan_debug_session(none, {}).error().kind, DebugSetupFailure::Kind::openocd_missing);
  EXPECT_EQ(start_debug_session(none, {}).error().message(),
            "OpenOCD not found — install it via PlatformIO (`pio pkg install -g -t platformio/tool-openocd`) or put "
            "`openocd` on PATH");
  none.debug.openocd_path = test::openocd_standin().string();
  // With OpenOCD given back, the same lookup now fails on GDB. The failure's subject is the chip
  // family derived from the board, stm32f4.
  auto no_gdb = plan_debug_session(none, {std::nullopt, "nucleo_f405rg", std::nullopt});
  ASSERT_FALSE(no_gdb.ok());
  EXPECT_EQ(no_gdb.error().kind, DebugSetupFailure::Kind::gdb_missing);
  EXPECT_EQ(no_gdb.error().subject, "stm32f4");
  EXPECT_EQ(start_debug_session(none, {std::nullopt, "nucleo_f405rg", std::nullopt}).error().message(),
            "GDB for stm32f4 not found — install the Arm GNU (gccarmnoneeabi) toolchain via PlatformIO (build once "
            "for this board) or put the gdb on PATH");
  // The hint follows the chip: esp32-s3 maps to esp32s3 and to the Espressif toolchain.
  EXPECT_EQ(start_debug_session(none, {std::nullopt, "esp32-s3", std::nullopt}).error().message(),
            "GDB for esp32s3 not found — install the Espressif toolchain via PlatformIO (build once for this board) "
            "or put the gdb on PATH");
  // A missing ELF is reported even when every tool is found.
  EXPECT_EQ(start_debug_session(bench.lookup, {"/no/fw.elf", "nucleo_f405rg", std::nullopt}).error().message(),
            "ELF not found: /no/fw.elf");
  // A board named plain nucleo gives no STM32 family to pick a chip from.
  EXPECT_TRUE(start_debug_session(bench.lookup, {std::nullopt, "nucleo", std::nullopt})
                  .error()
                  .message()
                  .starts_with("unknown STM32 family for stm32 — "));
  EXPECT_TRUE(test::processes_mentioning(bench.marker()).empty());
}

// OpenOCD prints for as long as a session lasts (a target that drops out is
// reported many times a second): what it prints after the start is not kept.
TEST(DebugSessionEmulated, WhatOpenOcdPrintsDuringTheSessionIsNotKept) {
  Stm32Bench bench;
  fs::path done = bench.dir.path() / "flooded";
  fs::path chatty = bench.dir.path() / "bin" / "chatty-openocd";
  test::write_script(chatty, "#!/bin/sh\n( sleep 1; head -c 268435456 /dev/zero; touch '" + done.string() +
                                 "' ) &\nexec '" + test::openocd_standin().string() + "' \"$@\"\n");
  bench.lookup.debug.openocd_path = chatty.string();
  // The resident memory of this test process before the start, which the growth is measured
  // against.
  const long before = test::status_kib(::getpid(), "VmRSS");
  auto started = bench.start();
  ASSERT_TRUE(started.ok()) << started.error().message();
  // Waits up to 60s (600 × 100ms) for the flood to finish.
  for (int i = 0; i < 600 && !fs::exists(done); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(done));
  std::this_thread::sleep_for(300ms);  // the last of it still in the pipe
  const long grown_mib = (test::status_kib(::getpid(), "VmRSS") - before) / 1024;
  // Growth under 64 MiB after 256 MiB of output shows the output was read and dropped, not stored.
  EXPECT_LT(grown_mib, 64) << "256 MiB printed by OpenOCD during the session";
  // The session still answers after the flood.
  ASSERT_TRUE((*started)->registers().ok());
  (*started)->quit();
}

// An OpenOCD that prints without end before its server comes up: the failure
// text carries its latest lines, whole, and the last words among them.
TEST(DebugSessionEmulated, AFloodBeforeTheServerKeepsOnlyItsLatestLines) {
  Stm32Bench bench;
  fs::path chatty = bench.dir.path() / "bin" / "chatty-openocd";
  // The script sends 2,000,000 lines of 15 bytes each, about 30 MB, to stderr, then one final
  // error line. The port never opens.
  test::write_script(chatty,
                     "#!/bin/sh\nyes 'Info : chatter' | head -n 2000000 >&2\necho 'Error: the last words' >&2\n"
                     "sleep 600\n");
  bench.lookup.debug.openocd_path = chatty.string();
  DebugTimings patient;
  patient.server_wait = 10s;
  auto started = bench.start(patient);
  ASSERT_FALSE(started.ok());
  const std::string& text = started.error().message();
  const std::string head =
      "OpenOCD did not start a GDB server on :" + std::to_string(bench.lookup.gdb_port) + " within 10s\n";
  ASSERT_TRUE(text.starts_with(head)) << text.substr(0, 200);
  // At most 64 KiB of output follows the head, against about 30 MB printed.
  EXPECT_LE(text.size(), head.size() + 64 * 1024);
  // The kept text begins on a whole line, not partway through one.
  EXPECT_TRUE(text.substr(head.size()).starts_with("Info : chatter\n")) << text.substr(head.size(), 40);
  // The last line printed is kept, with its trailing newline removed.
  EXPECT_TRUE(text.ends_with("\nError: the last words")) << text.substr(text.size() - std::min<size_t>(text.size(), 60));
  EXPECT_TRUE(test::no_process_mentions(bench.marker()));
}

}  // namespace
}  // namespace zav::tools
