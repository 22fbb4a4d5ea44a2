// `zav debug` (the prompt) and `zav debug check` as a user meets them: the
// real binary, a real GDB and the emulated STM32 behind a stand-in OpenOCD.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "platform/duplex_child.h"
#include "support/background_process.h"
#include "support/emulated_stm32.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A bench whose PATH holds `openocd` (the stand-in) and `arm-none-eabi-gdb`
// (a link to gdb-multiarch), with the firmware built in its folder.
struct DebugBench {
  // Each DebugBench owns a separate bench, a loopback port for the GDB server and a firmware
  // build. Its environment carries the port and the ELF path, and switches off the update check
  // and nudges.
  ZavBench bench;
  fs::path elf;
  // Picked when the bench is built and handed to zav as ZAV_GDB_PORT.
  uint16_t port = static_cast<uint16_t>(free_loopback_port());
  DebugBench() {
    elf = build_stm32_firmware(bench.root() / "fw");
    fs::create_symlink(openocd_standin(), bench.bin() / "openocd");
    fs::create_symlink(multiarch_gdb(), bench.bin() / "arm-none-eabi-gdb");
    bench.env["ZAV_GDB_PORT"] = std::to_string(port);
    bench.env["STANDIN_FIRMWARE"] = elf.string();
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    bench.env["ZAV_NO_NUDGE"] = "1";
  }
  // Processes whose command lines mention the bench root belong to this bench. no_process_mentions
  // checks that none are left.
  std::string marker() const { return bench.root().string(); }
};

TEST(DebugCommand, PromptDrivesTheEmulatedTarget) {
  DebugBench d;
  // The prompt cannot wait for the breakpoint itself: GDB's own shell gives
  // the emulated core time to reach it before the pause.
  ProcessResult r = d.bench.run({"debug", "--elf", d.elf.string(), "--board", "nucleo_f405rg"},
                                "help\nbreak add_scaled\ncontinue\ngdb shell sleep 3\nBT\npause\nBt\nvars 1\nexpand values\nvars\nregs\n"
                                "mem &counter 4\neval a * 2 + b\nstep\nstep Into\ngdb info frame\nfrob\n   \nFROB\nq\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string& out = r.out;
  EXPECT_TRUE(out.starts_with("debug session started — type `help` for commands, `quit` to exit\n{\n  \"chip\": \"stm32f4\",\n"))
      << out;
  EXPECT_NE(out.find("zav-debug> commands:\n  info                    session + current frame\n"), std::string::npos);
  EXPECT_NE(out.find("\"function\": \"add_scaled\""), std::string::npos);
  EXPECT_NE(out.find("zav-debug> {\n  \"state\": \"running\"\n}\n"), std::string::npos);
  // A stack request while the target runs is refused with an error line rather than ending the
  // session.
  EXPECT_NE(out.find("zav-debug> ERROR: target is running — call pause_execution first\n"), std::string::npos);
  EXPECT_NE(out.find("\"frames\": ["), std::string::npos);
  EXPECT_NE(out.find("\"name\": \"a\",\n      \"value\": \"10\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"value\": \"40\""), std::string::npos);
  EXPECT_NE(out.find("\"pc\": \"0x8"), std::string::npos);
  EXPECT_NE(out.find("\"count\": 4,"), std::string::npos);
  EXPECT_NE(out.find("\"value\": \"22\""), std::string::npos);
  // The step kind is matched as typed: "Into" is rejected, though command words in other cases are
  // accepted.
  EXPECT_NE(out.find("zav-debug> ERROR: unknown step kind \"Into\" — use over | into | out\n"), std::string::npos);
  EXPECT_NE(out.find("Stack level 0"), std::string::npos);
  // "FROB" is reported in lower case like "frob", and the blank line only reprints the prompt.
  EXPECT_NE(out.find("zav-debug> unknown command frob — type `help`\nzav-debug> zav-debug> unknown command frob — "
                     "type `help`\nzav-debug> debug session stopped\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("debug session stopped\n"));
  EXPECT_TRUE(no_process_mentions(d.marker()));
}

TEST(DebugCommand, EndOfInputEndsThePromptCleanly) {
  DebugBench d;
  // The input ends after one command, with no quit. End of input still prints the stopped line and
  // exits 0.
  ProcessResult r = d.bench.run({"debug", "start", "--elf", d.elf.string(), "--board", "nucleo_f405rg"}, "info extra\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("zav-debug> debug session stopped\n")) << r.out;
  EXPECT_TRUE(no_process_mentions(d.marker()));
}

// Standard input that cannot be read (here a folder) is not its end: the
// command fails with the system's error, after the session has been shut
// down, and prints no stopped line.
TEST(DebugCommand, AFailedReadOfStandardInputFailsWithTheSystemsError) {
  DebugBench d;
  ProcessOptions options;
  options.env = d.bench.env;
  options.cwd = d.bench.root();
  // The shell points standard input at the bench root folder, so the first read fails. The output
  // then ends at the bare prompt, with no stopped line.
  ProcessResult r = run_process({"/bin/sh", "-c", "exec \"$0\" debug --elf \"$1\" --board nucleo_f405rg < \"$2\"",
                                 zav_binary().string(), d.elf.string(), d.bench.root().string()},
                                options);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("debug session started")) << r.out;
  EXPECT_TRUE(r.out.ends_with("zav-debug> ")) << r.out;
  EXPECT_NE(r.err.find("error: Is a directory (os error 21)\n"), std::string::npos) << r.err;
  EXPECT_TRUE(no_process_mentions(d.marker()));
}

TEST(DebugCommand, AStartThatFailsPrintsTheErrorAndNoPrompt) {
  DebugBench d;
  ProcessResult r =
      d.bench.run({"debug", "--elf", (d.bench.root() / "missing.elf").string(), "--board", "nucleo_f405rg"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("error: ELF not found: " + (d.bench.root() / "missing.elf").string()), std::string::npos) << r.err;

  // The second run has no --elf. With openocd removed and PATH holding only the bench's bin
  // folder, the missing OpenOCD is reported.
  fs::remove(d.bench.bin() / "openocd");
  d.bench.env["PATH"] = d.bench.bin().string();
  r = d.bench.run({"debug", "--board", "nucleo_f405rg"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: OpenOCD not found — install it via PlatformIO"), std::string::npos) << r.err;
}

TEST(DebugCommand, RealOpenOcdWithoutAProbe) {
  DebugBench d;
  fs::remove(d.bench.bin() / "openocd");
  write_file(d.bench.config_file(),
             nlohmann::json({{"version", "1"},
                             {"default_device", nlohmann::json::object()},
                             {"debug", {{"openocd_config", real_openocd_config().string()}}}})
                 .dump());
  ProcessResult r = d.bench.run({"debug", "--elf", d.elf.string(), "--board", "nucleo_f405rg"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: OpenOCD exited before the GDB server came up:\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: open failed"), std::string::npos) << r.err;
  EXPECT_TRUE(no_process_mentions(d.marker()));
}

// zav ended by a signal while the prompt waits, even one it cannot catch:
// OpenOCD (here QEMU) and GDB end with it.
TEST(DebugCommand, KilledWhileThePromptWaitsLeavesNothingBehind) {
  for (int signal_number : {SIGTERM, SIGKILL}) {
    DebugBench d;
    ScopedEnv env;
    for (const auto& [name, value] : d.bench.env) env.set(name, value);
    fs::path zav = zav_binary();
    // start_duplex is given no environment here, so ScopedEnv supplies the bench's variables. 4096
    // is passed as stated and not relied on further.
    auto child = platform::start_duplex(
        zav, {zav.string(), "debug", "--elf", d.elf.string(), "--board", "nucleo_f405rg"}, 4096);
    ASSERT_TRUE(child.ok()) << child.error().message();
    std::string line;
    bool summary_done = false;
    // One deadline covers reading the whole session summary. A closing "}" line ends it.
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!summary_done) {
      auto got = child->output.read_line(line, deadline);
      ASSERT_TRUE(got.ok() && *got == platform::LineReader::Outcome::line) << "no session summary";
      summary_done = line == "}";
    }
    // The session's helper processes must exist before the kill, or the check after it would prove
    // nothing.
    EXPECT_FALSE(processes_mentioning(d.marker()).empty());
    ::kill(child->child.pid(), signal_number);
    auto status = child->child.reap();
    ASSERT_TRUE(status.ok());
    // A death by signal n is reported as 128 + n. For example, SIGKILL (9) gives 137.
    EXPECT_EQ(*status, 128 + signal_number);
    EXPECT_TRUE(no_process_mentions(d.marker())) << "signal " << signal_number;
  }
}

TEST(DebugCheck, PrintsWhatASessionWouldUse) {
  DebugBench d;
  ProcessResult r = d.bench.run({"debug", "check", "--board", "NUCLEO-F401RE"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "chip:           stm32f4\n"
                   "openocd:        " + (d.bench.bin() / "openocd").string() + "\n"
                   "gdb:            " + (d.bench.bin() / "arm-none-eabi-gdb").string() + "\n"
                   "openocd config: -f interface/stlink.cfg -f target/stm32f4x.cfg\n"
                   "elf:            (none — No firmware ELF found — compile first (`zav compile <sketch>`), or pass "
                   "elf= with a path to a built .elf)\n");

  write_file(d.bench.tmp() / "zav_pio" / "proj" / ".pio" / "build" / "esp32dev" / "firmware.elf", "elf");
  d.bench.env["PATH"] = d.bench.root().string();
  r = d.bench.run({"debug", "check", "--board", "esp32dev"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "chip:           esp32\n"
                   "openocd:        NOT FOUND\n"
                   "gdb:            NOT FOUND\n"
                   "openocd config: (needs interface — esp32 has no built-in USB-JTAG — connect an external probe and "
                   "pass interface= (e.g. interface='ftdi/esp32_devkitj_v1'), or set debug.openocd_config)\n"
                   "elf:            " + (d.bench.tmp() / "zav_pio" / "proj" / ".pio" / "build" / "esp32dev" / "firmware.elf").string() + "\n");
}

}  // namespace
}  // namespace zav::test
