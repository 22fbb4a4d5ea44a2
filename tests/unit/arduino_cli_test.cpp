/*
 * Tests the arduino-cli build path: the exact argument lists and build folders derived from a
 * sketch and board, how arduino-cli and esptool are found, and a full flash through fake tools.
 * The fixture's ToolSandbox points this process's environment at a bench whose bin folder holds
 * the fakes, and fake_calls reads back each recorded call. Pauses between upload tries are
 * recorded instead of slept, so retry timing is checked without waiting.
 */
#include "tools/build/arduino_cli.h"

#include <gtest/gtest.h>

#include "mcp_server/adapters/flash_answer.h"
#include "support/tool_sandbox.h"
#include "tools/build/arduino_backend.h"
#include "tools/build/arduino_cli_locate.h"
#include "tools/build/build.h"

namespace zav::tools {
namespace {
namespace fs = std::filesystem;
using test::fake_calls;
using test::install_fake_tools;
using test::install_fake_tools_into;
using test::write_file;
using Args = std::vector<std::string>;

class ArduinoCliTest : public ::testing::Test {
 protected:
  test::ToolSandbox sandbox;
  std::vector<double> pauses;
  SleepFn record_pause = [this](double seconds) { pauses.push_back(seconds); };

  fs::path bin() const { return sandbox.bench.bin(); }
  // Copies the fixture sketch into a work folder under the bench root, so build output lands
  // inside the bench.
  fs::path blink() {
    fs::path folder = sandbox.bench.root() / "work" / "blink";
    fs::create_directories(folder);
    fs::copy_file(test::fixtures_dir() / "sketches" / "blink" / "blink.ino", folder / "blink.ino");
    return folder;
  }
  // Creates an empty file under the bench root to name as the serial port; calling again just
  // empties it.
  fs::path port() {
    fs::path p = sandbox.bench.root() / "ttyACM0";
    write_file(p, "");
    return p;
  }
  // The flash as the MCP tool answers it.
  std::string arduino_flash(const fs::path& sketch, const std::string& board, const std::string& port,
                            const SleepFn& sleep) {
    return mcp::flash_answer_text(flash_sketch(arduino_backend(), {sketch, board, port}, RunMode::captured, {}, sleep));
  }
};

TEST(ArduinoCliArgs, EveryListIsExact) {
  fs::path sketch = "/w/blink";
  // The board name reaches the compiler as a define through one build property.
  std::string property = "compiler.cpp.extra_flags=-DZAV_FQBN_TOKEN=esp32:esp32:esp32";
  // The build folder is sketch/build/ plus the board name with colons turned to dots; the ELF
  // inside is the sketch folder's name plus .ino.elf.
  fs::path build = arduino_build_dir(sketch, "esp32:esp32:esp32");
  EXPECT_EQ(build, fs::path("/w/blink/build/esp32.esp32.esp32"));
  EXPECT_EQ(arduino_elf_path(sketch, "esp32:esp32:esp32"), fs::path("/w/blink/build/esp32.esp32.esp32/blink.ino.elf"));
  EXPECT_EQ(arduino_build_property("esp32:esp32:esp32"), property);
  struct Case {
    Args actual;
    Args expected;
  };
  // Plain compile uses --build-path and compile_to_output uses --output-dir; only the streamed
  // upload passes --input-dir with the build folder; the sketch folder comes last in every list.
  std::vector<Case> cases{
      {arduino_compile_args("cli", "esp32:esp32:esp32", build, sketch),
       {"cli", "compile", "--fqbn", "esp32:esp32:esp32", "--build-property", property, "--build-path",
        "/w/blink/build/esp32.esp32.esp32", "/w/blink"}},
      {arduino_compile_to_output_args("cli", "esp32:esp32:esp32", build, sketch),
       {"cli", "compile", "--fqbn", "esp32:esp32:esp32", "--build-property", property, "--output-dir",
        "/w/blink/build/esp32.esp32.esp32", "/w/blink"}},
      {arduino_upload_args("cli", "esp32:esp32:esp32", "/dev/ttyUSB0", sketch),
       {"cli", "upload", "--fqbn", "esp32:esp32:esp32", "--port", "/dev/ttyUSB0", "/w/blink"}},
      {arduino_streamed_upload_args("cli", "esp32:esp32:esp32", "/dev/ttyUSB0", build, sketch),
       {"cli", "upload", "--fqbn", "esp32:esp32:esp32", "--port", "/dev/ttyUSB0", "--input-dir",
        "/w/blink/build/esp32.esp32.esp32", "/w/blink"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
}

TEST(ArduinoCliArgs, BuildFolderReplacesOnlyColons) {
  EXPECT_EQ(arduino_build_dir("/w/s", "esp32dev"), fs::path("/w/s/build/esp32dev"));
  EXPECT_EQ(arduino_build_dir("/w/s", "esp32:esp32:esp32:PSRAM=enabled"),
            fs::path("/w/s/build/esp32.esp32.esp32.PSRAM=enabled"));
  // A trailing slash on the sketch path still yields its folder name, s, for the ELF.
  EXPECT_EQ(arduino_elf_path("/w/s/", "arduino:avr:uno"), fs::path("/w/s/build/arduino.avr.uno/s.ino.elf"));
}

TEST(ArduinoCliArgs, PathsThatAreNotUtf8) {
  // A program path that is not UTF-8 falls back to the bare name; a folder that is not text
  // becomes empty.
  EXPECT_EQ(arduino_cli_text("/opt/\xff/arduino-cli"), "arduino-cli");
  EXPECT_EQ(arduino_cli_text("/opt/bin/arduino-cli"), "/opt/bin/arduino-cli");
  EXPECT_EQ(arduino_folder_text("/w/\xfe"), "");
}

// PATH is searched first; the copy under ~/.local/share/Programs is found only while PATH has
// none.
TEST_F(ArduinoCliTest, PathWinsOverTheInstalledCopy) {
  fs::path installed = sandbox.bench.home() / ".local" / "share" / "Programs" / "arduino-cli";
  install_fake_tools_into(installed, {"arduino-cli"});
  EXPECT_EQ(find_arduino_cli(), installed / "arduino-cli");
  install_fake_tools(sandbox.bench, {"arduino-cli"});
  EXPECT_EQ(find_arduino_cli(), bin() / "arduino-cli");
}

TEST_F(ArduinoCliTest, InstalledCopyFollowsTheLocalDataFolder) {
  fs::path data = sandbox.bench.root() / "data";
  // XDG_DATA_HOME moves the install location; until a program is there, nothing is found.
  sandbox.set_env("XDG_DATA_HOME", data.string());
  EXPECT_EQ(arduino_cli_install_path(), data / "Programs" / "arduino-cli" / "arduino-cli");
  EXPECT_EQ(find_arduino_cli(), std::nullopt);
  install_fake_tools_into(data / "Programs" / "arduino-cli", {"arduino-cli"});
  EXPECT_EQ(find_arduino_cli(), data / "Programs" / "arduino-cli" / "arduino-cli");
}

// Relative XDG_DATA_HOME and HOME, and the empty and "." PATH entries, would all resolve to the
// working directory, where fakes of every tool wait; none may be used.
TEST_F(ArduinoCliTest, NeverLooksInTheWorkingDirectory) {
  fs::path cwd = sandbox.bench.root() / "cwd";
  install_fake_tools_into(cwd, {"arduino-cli", "esptool", "python"});
  install_fake_tools_into(cwd / "Programs" / "arduino-cli", {"arduino-cli"});
  sandbox.set_env("XDG_DATA_HOME", "relative");
  sandbox.set_env("HOME", "relative-home");
  sandbox.set_env("PATH", ":.:" + bin().string());
  // The working directory is restored right after the lookups, before any expectation runs, so
  // later tests start from the original folder.
  fs::path old = fs::current_path();
  fs::current_path(cwd);
  auto cli = find_arduino_cli();
  auto esptool = find_esptool();
  fs::current_path(old);
  EXPECT_EQ(cli, std::nullopt);
  EXPECT_EQ(esptool, std::nullopt);
}

TEST_F(ArduinoCliTest, EsptoolVersionAndItsPythonFallback) {
  sandbox.set_env("PATH", bin().string());
  // With PATH holding only an empty bin folder there is nothing to find.
  EXPECT_EQ(find_esptool(), std::nullopt);
  install_fake_tools(sandbox.bench, {"esptool.py", "python"});
  EXPECT_EQ(find_esptool(), "esptool.py v4.7.0\n4.7.0");
  EXPECT_EQ(fake_calls(sandbox.bench).back().tool, "esptool.py");
  EXPECT_EQ(fake_calls(sandbox.bench).back().args, Args{"version"});

  // The scenario makes the version call exit 2, so the lookup falls back to python -m esptool,
  // which prints the same text.
  test::set_fake_scenario(sandbox.bench, R"({"esptool.version": [{"code": 2}]})");
  EXPECT_EQ(find_esptool(), "esptool.py v4.7.0\n4.7.0");
  auto calls = fake_calls(sandbox.bench);
  EXPECT_EQ(calls.back().tool, "python");
  EXPECT_EQ(calls.back().args, (Args{"-m", "esptool", "version"}));
}

TEST_F(ArduinoCliTest, FlashCompilesRealFirmwareAndUploadsIt) {
  install_fake_tools(sandbox.bench, {"arduino-cli"});
  fs::path sketch = blink();
  std::string text = arduino_flash(sketch, "arduino:avr:uno", port().string(), record_pause);
  // rfind from position 0 tests that the text starts with this prefix.
  EXPECT_EQ(text.rfind("OK: flash complete\n--- compile ---\nSketch uses ", 0), 0u) << text;
  EXPECT_NE(text.find("\n--- upload ---\navrdude: "), std::string::npos) << text;
  fs::path build = sketch / "build" / "arduino.avr.uno";
  EXPECT_TRUE(fs::is_regular_file(build / "blink.ino.hex"));
  auto calls = fake_calls(sandbox.bench, "arduino-cli");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (Args{"compile", "--fqbn", "arduino:avr:uno", "--build-property",
                                 "compiler.cpp.extra_flags=-DZAV_FQBN_TOKEN=arduino:avr:uno", "--output-dir",
                                 build.string(), sketch.string()}));
  // The upload passes only board, port and sketch, no build folder.
  EXPECT_EQ(calls[1].args, (Args{"upload", "--fqbn", "arduino:avr:uno", "--port", port().string(), sketch.string()}));
  // Success on the first try leaves no pause.
  EXPECT_TRUE(pauses.empty());
}

// A missing port fails every upload; with kFakeStandInBuilds set the upload is tried three times,
// pausing 2 and then 4 seconds, before the error is reported, so one compile plus three uploads
// makes four calls.
TEST_F(ArduinoCliTest, BusyPortIsRetriedTwiceThenReported) {
  install_fake_tools(sandbox.bench, {"arduino-cli"});
  sandbox.set_env(test::kFakeStandInBuilds, "1");
  std::string text = arduino_flash(blink(), "arduino:avr:uno", (sandbox.bench.root() / "gone").string(), record_pause);
  EXPECT_EQ(text.rfind("ERROR: Upload failed (exit 1):\n", 0), 0u) << text;
  EXPECT_NE(text.find("Failed uploading"), std::string::npos);
  EXPECT_EQ(pauses, (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(fake_calls(sandbox.bench, "arduino-cli").size(), 4u);  // one compile, three uploads
}

}  // namespace
}  // namespace zav::tools
