/*
 * Tests the build entry points against both back ends and fake tools: compile_sketch,
 * flash_sketch, sketch resolution, artefact collection, choice of build target and
 * compile_result_json. The fixture looks up the back end from a fresh config snapshot on every
 * call, so use_arduino_cli() in the middle of a test moves the calls after it to arduino-cli.
 * Errors are turned into user text with mcp::build_error_text, so assertions compare the exact
 * wording. The fake tools log their arguments and uploads under the sandbox bench, where the tests
 * read them back.
 */
#include "tools/build/build.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "mcp_server/adapters/build_words.h"
#include "mcp_server/adapters/flash_answer.h"
#include "platform/in_place_file.h"
#include "support/tool_sandbox.h"

namespace zav::tools {
namespace {
namespace fs = std::filesystem;
using test::fake_calls;
using test::install_fake_tools;
using test::read_file;
using test::write_file;
using Args = std::vector<std::string>;

class BuildTest : public ::testing::Test {
 protected:
  test::ToolSandbox sandbox;
  // Lets retries run without waiting.
  SleepFn no_pause = [](double) {};

  fs::path work() const { return sandbox.bench.root() / "work"; }
  fs::path tmp() const { return sandbox.bench.tmp(); }
  // Uses the value "arduino-cli", while other tests use "arduino"; both select
  // BuildBackendKind::arduino.
  void use_arduino_cli() { sandbox.set_env("ZAV_BUILD_BACKEND", "arduino-cli"); }
  // The back end the configuration and environment choose now.
  const BuildBackend& backend() const { return build_backend_for(take_config_snapshot().backend); }
  ToolResult<CompileOutcome> compile_sketch(const std::string& board, const std::optional<std::string>& code,
                                            const std::optional<fs::path>& sketch, const SleepFn& sleep) {
    // Passes empty progress, so the steps run captured with no line or hook callbacks.
    return tools::compile_sketch(backend(), board, code, sketch, {}, sleep);
  }
  ToolResult<fs::path> resolve_sketch_path(const std::optional<std::string>& code, const std::optional<fs::path>& sketch) {
    return backend().resolve_sketch(code, sketch);
  }
  std::string flash_sketch(const fs::path& folder, const std::string& board, const std::string& port,
                           const SleepFn& sleep) {
    // Runs in captured mode and returns the answer text that the MCP adapter would send, for
    // example "OK: flash complete\n…" or "ERROR: …".
    return mcp::flash_answer_text(tools::flash_sketch(backend(), {folder, board, port}, RunMode::captured, {}, sleep));
  }
  ToolResult<void> check_backend_tool() { return tools::check_backend_tool(backend()); }
  ArtefactMap collect_build_artefacts(const fs::path& folder, const std::string& board) {
    return backend().artefacts(folder, board);
  }
  // Copies the fixture into the sandbox so build folders are written beside the copy and the
  // fixtures stay unchanged.
  fs::path copy_fixture(const std::string& name) {
    fs::create_directories(work() / name);
    fs::copy(test::fixtures_dir() / "sketches" / name, work() / name, fs::copy_options::recursive);
    return work() / name;
  }
  // Gives readable text for a success too, so a failed EXPECT_EQ shows what happened.
  std::string error_of(const ToolResult<CompileOutcome>& result) {
    if (result) return "(no error)";
    return mcp::build_error_text(result.error());
  }
  std::string error_of(const ToolResult<fs::path>& result) {
    if (result) return "(no error: " + result->string() + ")";
    return mcp::build_error_text(result.error());
  }
};

// No tool is on PATH, yet the answer is the missing-board text, so the board is checked before the
// tool lookup on both back ends.
TEST_F(BuildTest, EmptyBoardIsRefusedBeforeAnyToolIsLookedFor) {
  sandbox.set_env("PATH", sandbox.bench.bin().string());
  EXPECT_EQ(error_of(compile_sketch("", "void setup(){}", std::nullopt, no_pause)), mcp::kMissingBoardText);
  use_arduino_cli();
  EXPECT_EQ(error_of(compile_sketch("", "void setup(){}", std::nullopt, no_pause)), mcp::kMissingBoardText);
}

TEST_F(BuildTest, MissingBackEndToolIsNotFound) {
  sandbox.set_env("PATH", sandbox.bench.bin().string());
  // When compile_sketch fails for a missing tool, its text adds the "Executable not found: "
  // prefix.
  EXPECT_EQ(error_of(compile_sketch("uno", "x", std::nullopt, no_pause)),
            "Executable not found: platformio not found — run `zav install-deps`");
  // check_backend_tool returns the bare message without that prefix.
  EXPECT_EQ(mcp::build_error_text(check_backend_tool().error()), "platformio not found — run `zav install-deps`");
  use_arduino_cli();
  EXPECT_EQ(error_of(compile_sketch("arduino:avr:uno", "x", std::nullopt, no_pause)),
            "Executable not found: arduino-cli not found — run `zav install-deps`");
  EXPECT_EQ(mcp::build_error_text(check_backend_tool().error()), "arduino-cli not found — run `zav install-deps`");
  EXPECT_EQ(check_backend_tool().error().kind(), ToolError::Kind::BuildToolMissing);
  EXPECT_EQ(check_backend_tool().error().backend(), BuildBackendKind::arduino);
  install_fake_tools(sandbox.bench, {"arduino-cli"});
  // Once the fake is installed, the same check passes.
  EXPECT_TRUE(check_backend_tool().ok());
}

TEST_F(BuildTest, InjectedBoardTextIsRefusedAndNothingIsWritten) {
  install_fake_tools(sandbox.bench, {"pio", "arduino-cli"});
  fs::path sketch = copy_fixture("blink");
  for (const char* backend : {"platformio", "arduino"}) {
    sandbox.set_env("ZAV_BUILD_BACKEND", backend);
    // Boards that contain a newline, a path climbing out with "..", or a slash are rejected on
    // both back ends, by compile and by flash alike.
    for (const char* board : {"uno\nplatform = evil", "../../outside", "a/b"}) {
      EXPECT_EQ(error_of(compile_sketch(board, std::nullopt, sketch, no_pause)).rfind("Invalid board \"", 0), 0u);
      EXPECT_EQ(flash_sketch(sketch, board, "/dev/null", no_pause).rfind("ERROR: Invalid board \"", 0), 0u);
    }
  }
  // Rejection happens before any project or build folder is made and before any tool runs.
  EXPECT_FALSE(fs::exists(tmp() / "zav_pio"));
  EXPECT_FALSE(fs::exists(sketch / "build"));
  EXPECT_TRUE(fake_calls(sandbox.bench).empty());
}

TEST_F(BuildTest, ArduinoCliCompileBuildsIntoTheSketchsBuildFolder) {
  use_arduino_cli();
  install_fake_tools(sandbox.bench, {"arduino-cli"});
  fs::path sketch = copy_fixture("blink");
  auto result = compile_sketch("arduino:avr:uno", std::nullopt, sketch, no_pause);
  ASSERT_TRUE(result.ok()) << error_of(result);
  const CompileOutcome& outcome = *result;
  // compile_sketch builds into <sketch>/build/<fqbn with dots>.
  fs::path build = sketch / "build" / "arduino.avr.uno";
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.fqbn, "arduino:avr:uno");
  EXPECT_EQ(outcome.output.rfind("Sketch uses ", 0), 0u) << outcome.output;
  // The artefacts are named after the sketch's main file: blink.ino.elf and blink.ino.hex.
  EXPECT_EQ(outcome.artefacts, (ArtefactMap{{"elf", build / "blink.ino.elf"}, {"hex", build / "blink.ino.hex"}}));
  auto calls = fake_calls(sandbox.bench, "arduino-cli");
  ASSERT_EQ(calls.size(), 1u);
  // Here the folder is passed as --build-path, while the streamed compile in build_steps_test.cpp
  // passes --output-dir.
  EXPECT_EQ(calls[0].args, (Args{"compile", "--fqbn", "arduino:avr:uno", "--build-property",
                                 "compiler.cpp.extra_flags=-DZAV_FQBN_TOKEN=arduino:avr:uno", "--build-path",
                                 build.string(), sketch.string()}));
}

// arduino-cli refuses a sketch folder whose main file bears another name.
TEST_F(BuildTest, ArduinoCliCompilesASketchFileWhoseFolderHasAnotherName) {
  use_arduino_cli();
  install_fake_tools(sandbox.bench, {"arduino-cli"});
  write_file(work() / "projects" / "main.ino", read_file(test::fixtures_dir() / "sketches" / "blink" / "blink.ino"));
  auto result = compile_sketch("arduino:avr:uno", std::nullopt, work() / "projects" / "main.ino", no_pause);
  ASSERT_TRUE(result.ok()) << error_of(result);
  EXPECT_TRUE(result->ok) << result->output;
  // main.ino in the projects folder is copied to a temporary folder, and the sketch file is
  // renamed to match it, so the artefacts carry the new name.
  fs::path build = tmp() / "zav_sketch_main" / "build" / "arduino.avr.uno";
  EXPECT_EQ(result->artefacts, (ArtefactMap{{"elf", build / "zav_sketch_main.ino.elf"},
                                            {"hex", build / "zav_sketch_main.ino.hex"}}));
  auto calls = fake_calls(sandbox.bench, "arduino-cli");
  ASSERT_EQ(calls.size(), 1u);
  // arduino-cli is given the copy, not the original folder.
  EXPECT_EQ(calls[0].args.back(), (tmp() / "zav_sketch_main").string());
}

TEST_F(BuildTest, FailedCompileIsAnOutcomeWithErrors) {
  use_arduino_cli();
  install_fake_tools(sandbox.bench, {"arduino-cli"});
  test::set_fake_scenario(sandbox.bench, test::broken_compile_scenario("arduino.compile"));
  auto result = compile_sketch("arduino:avr:uno", std::nullopt, copy_fixture("broken"), no_pause);
  // A compile that fails is still a successful call; the failure is carried in outcome.ok.
  ASSERT_TRUE(result.ok()) << error_of(result);
  const CompileOutcome& outcome = *result;
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.artefacts.empty());
  nlohmann::json json = compile_result_json(outcome);
  // With no artefacts, artifacts is an empty object, and elf and image are JSON null.
  EXPECT_EQ(json["artifacts"], nlohmann::json::object());
  EXPECT_TRUE(json["elf"].is_null());
  EXPECT_TRUE(json["image"].is_null());
  EXPECT_FALSE(json["ok"].get<bool>());
  ASSERT_FALSE(json["errors"].empty());
  // errors holds only the compiler's error lines taken from the output.
  EXPECT_EQ(json["errors"], nlohmann::json::array({"broken.ino:3:1: error: expected primary-expression before '}' token"}));
  EXPECT_EQ(fake_calls(sandbox.bench).size(), 1u);
}

TEST_F(BuildTest, PlatformioCompileGeneratesTheProjectFromCode) {
  install_fake_tools(sandbox.bench, {"pio"});
  auto result = compile_sketch("uno", "void setup() {}\nvoid loop() {}\n", std::nullopt, no_pause);
  ASSERT_TRUE(result.ok()) << error_of(result);
  const CompileOutcome& outcome = *result;
  // Code with no sketch generates a PlatformIO project at tmp/zav_pio/sketch, whose env builds
  // into .pio/build/zav.
  fs::path build = tmp() / "zav_pio" / "sketch" / ".pio" / "build" / "zav";
  EXPECT_TRUE(outcome.ok) << outcome.output;
  EXPECT_EQ(outcome.artefacts, (ArtefactMap{{"elf", build / "firmware.elf"}, {"hex", build / "firmware.hex"}}));
}

TEST_F(BuildTest, SketchResolutionForArduinoCli) {
  use_arduino_cli();
  write_file(work() / "blink" / "blink.ino", "B");
  write_file(work() / "blink" / "Other.INO", "O");
  write_file(work() / "projects" / "main.ino", "M");
  write_file(work() / "notes.txt", "T");
  write_file(work() / "shout" / "shout.INO", "S");

  // A folder is accepted as it is, even though its main file, main.ino, does not match the folder
  // name.
  EXPECT_EQ(*(resolve_sketch_path(std::nullopt, work() / "projects")), work() / "projects");
  // When a file whose name matches its folder is given, the folder is used and the code argument
  // is ignored.
  EXPECT_EQ(*(resolve_sketch_path("ignored", work() / "blink" / "blink.ino")), work() / "blink");

  // A file in a folder of another name is copied to tmp/zav_sketch_main under the matching name,
  // and the original file name is not kept there.
  fs::path copied = *(resolve_sketch_path(std::nullopt, work() / "projects" / "main.ino"));
  EXPECT_EQ(copied, tmp() / "zav_sketch_main");
  EXPECT_EQ(read_file(copied / "zav_sketch_main.ino"), "M");
  EXPECT_FALSE(fs::exists(copied / "main.ino"));

  // The check is case-sensitive: shout.INO is refused even though it matches its folder. A .txt
  // file and a path that does not exist are refused as well.
  for (const fs::path& refused : {work() / "shout" / "shout.INO", work() / "notes.txt", work() / "missing.ino"})
    EXPECT_EQ(error_of(resolve_sketch_path(std::nullopt, refused)), "Not a sketch file or directory: " + refused.string());
  EXPECT_EQ(error_of(resolve_sketch_path(std::nullopt, std::nullopt)), "provide either code or a .ino file / sketch folder");
  // The failed resolutions above left no temporary sketch folder.
  EXPECT_FALSE(fs::exists(tmp() / "zav_sketch"));

  // Code alone is written to tmp/zav_sketch/zav_sketch.ino.
  fs::path temp = *(resolve_sketch_path("void setup(){}", std::nullopt));
  EXPECT_EQ(temp, tmp() / "zav_sketch");
  EXPECT_EQ(read_file(temp / "zav_sketch.ino"), "void setup(){}");
}

TEST_F(BuildTest, SketchResolutionForPlatformioGeneratesTheProject) {
  // The platformio message also names .cpp files.
  EXPECT_EQ(error_of(resolve_sketch_path(std::nullopt, std::nullopt)),
            "provide either code or a .ino/.cpp file / sketch folder");
  fs::path project = *(resolve_sketch_path("int x;", std::nullopt));
  EXPECT_EQ(project, tmp() / "zav_pio" / "sketch");
}

// Writing a temporary sketch replaces only the .ino and keeps the other files in the folder.
TEST_F(BuildTest, TempSketchKeepsOtherFiles) {
  write_file(tmp() / "zav_sketch" / "helper.h", "H");
  fs::path folder = *(write_temp_sketch("code"));
  EXPECT_EQ(read_file(folder / "zav_sketch.ino"), "code");
  EXPECT_EQ(read_file(folder / "helper.h"), "H");
  // With a chosen folder, the sketch file takes that folder's name, here mine.ino.
  fs::path chosen = *(write_temp_sketch("other", work() / "mine"));
  EXPECT_EQ(read_file(chosen / "mine.ino"), "other");
}

// The sketch file is a symlink to another file. The write is refused with platform::kLinkRefusal,
// and the linked file keeps its content.
TEST_F(BuildTest, ASketchFileThatIsALinkIsNotWrittenThrough) {
  write_file(work() / "victim.txt", "precious");
  fs::create_directories(work() / "mine");
  fs::create_symlink(work() / "victim.txt", work() / "mine" / "mine.ino");
  EXPECT_EQ(error_of(write_temp_sketch("code", work() / "mine")), std::string("IO error: ") + platform::kLinkRefusal);
  EXPECT_EQ(read_file(work() / "victim.txt"), "precious");
}

// One configuration case: the back end, build.board, default_device.fqbn, and the target that
// resolve_build_target should return.
struct TargetCase {
  std::string backend;
  std::optional<std::string> build_board;
  std::optional<std::string> fqbn;
  std::string expected;
};

// gtest uses this to print a case in failure messages.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.backend << " -> " << c.expected; }

class BuildTarget : public BuildTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(BuildTarget, FollowsTheBackEndAndTheConfiguration) {
  const TargetCase& c = GetParam();
  Config config = default_config();
  config.build.backend = c.backend;
  config.build.board = c.build_board;
  config.default_device.fqbn = c.fqbn;
  // The configuration is saved first, because resolve_build_target reads a snapshot taken from the
  // saved file.
  ASSERT_TRUE(save_config(config).ok());
  EXPECT_EQ(resolve_build_target(take_config_snapshot()), c.expected);
}

// On platformio, a non-empty build.board wins. Otherwise the fqbn decides: arduino:avr:uno gives
// uno, vendor:arch:thing comes back unchanged, and no fqbn gives "". On arduino only the fqbn
// counts and build.board is ignored.
INSTANTIATE_TEST_SUITE_P(
    Configurations, BuildTarget,
    ::testing::Values(TargetCase{"platformio", "esp32dev", "arduino:avr:uno", "esp32dev"},
                      TargetCase{"platformio", "", "arduino:avr:uno", "uno"},
                      TargetCase{"platformio", std::nullopt, "arduino:avr:uno", "uno"},
                      TargetCase{"platformio", std::nullopt, "vendor:arch:thing", "vendor:arch:thing"},
                      TargetCase{"platformio", std::nullopt, std::nullopt, ""},
                      TargetCase{"arduino", "esp32dev", "esp32:esp32:esp32", "esp32:esp32:esp32"},
                      TargetCase{"arduino", "esp32dev", std::nullopt, ""}));

// A configuration file that cannot be parsed gives an empty target, not an error.
TEST_F(BuildTest, BuildTargetOfAnUnreadableConfigurationIsEmpty) {
  write_file(sandbox.bench.config_file(), "{ not json");
  EXPECT_EQ(resolve_build_target(take_config_snapshot()), "");
}

TEST_F(BuildTest, ArduinoArtefactsByTableThenBySearch) {
  use_arduino_cli();
  fs::path sketch = work() / "blink";
  fs::path build = sketch / "build" / "esp32.esp32.esp32";
  // All five esp32 outputs are written into the board's own build folder.
  for (const char* suffix : {".ino.elf", ".ino.bin", ".ino.merged.bin", ".ino.partitions.bin", ".ino.bootloader.bin"})
    write_file(build / (std::string("blink") + suffix), "x");
  ArtefactMap artefacts = collect_build_artefacts(sketch, "esp32:esp32:esp32");
  EXPECT_EQ(artefacts, (ArtefactMap{{"bin", build / "blink.ino.bin"},
                                    {"bootloader_bin", build / "blink.ino.bootloader.bin"},
                                    {"elf", build / "blink.ino.elf"},
                                    {"merged_bin", build / "blink.ino.merged.bin"},
                                    {"partitions_bin", build / "blink.ino.partitions.bin"}}));
  // When merged_bin is present, image_artefact chooses it over the plain bin.
  EXPECT_EQ(*image_artefact(artefacts), build / "blink.ino.merged.bin");

  fs::path other = work() / "other";
  write_file(other / "build" / "x" / "deep" / "fw.elf", "e");
  write_file(other / "build" / "x" / "fw.hex", "h");
  // This board's folder (arduino.avr.uno) is absent, so the artefacts are found by searching below
  // build, at any depth.
  ArtefactMap found = collect_build_artefacts(other, "arduino:avr:uno");
  EXPECT_EQ(found, (ArtefactMap{{"elf", other / "build" / "x" / "deep" / "fw.elf"}, {"hex", other / "build" / "x" / "fw.hex"}}));
}

TEST_F(BuildTest, CompileResultJsonHasItsKeysInOrder) {
  // The fields are fqbn, output, artefacts and ok, in that order.
  CompileOutcome outcome{"arduino:avr:uno",
                         "warning: x\nsrc/a.cpp:1:1: error: boom\r\nError: not this\nld: error: that",
                         {{"elf", "/b/s.ino.elf"}, {"hex", "/b/s.ino.hex"}},
                         true};
  // The keys come out sorted by name. elf and image are taken from the artefacts, and with no bin
  // the image is the hex. errors keeps only the lines with ": error:" and strips the trailing
  // "\r", so "Error: not this" and "warning: x" are left out.
  EXPECT_EQ(compile_result_json(outcome).dump(),
            R"({"artifacts":{"elf":"/b/s.ino.elf","hex":"/b/s.ino.hex"},"elf":"/b/s.ino.elf",)"
            R"("errors":["src/a.cpp:1:1: error: boom","ld: error: that"],"fqbn":"arduino:avr:uno",)"
            R"("image":"/b/s.ino.hex","ok":true,)"
            R"("output":"warning: x\nsrc/a.cpp:1:1: error: boom\r\nError: not this\nld: error: that"})");
  // A path byte that is not valid UTF-8 appears in the JSON as the replacement character.
  CompileOutcome odd{"uno", "", {{"bin", fs::path("/b/\xff.bin")}}, true};
  EXPECT_EQ(compile_result_json(odd)["image"], "/b/\xEF\xBF\xBD.bin");
}

TEST_F(BuildTest, FlashSketchDispatchesToTheActiveBackEnd) {
  install_fake_tools(sandbox.bench, {"pio", "arduino-cli"});
  sandbox.set_env(test::kFakeStandInBuilds, "1");
  fs::path port = sandbox.bench.root() / "ttyUSB0";
  write_file(port, "");
  // The mqtt_client fixture is resolved into a generated PlatformIO project before it is flashed.
  fs::path project = *(resolve_sketch_path(std::nullopt, copy_fixture("mqtt_client")));
  std::string pio_text = flash_sketch(project, "esp32dev", port.string(), no_pause);
  EXPECT_EQ(pio_text.rfind("OK: flash complete\n", 0), 0u) << pio_text;
  // A flash makes two tool calls: a compile and then an upload.
  EXPECT_EQ(fake_calls(sandbox.bench, "pio").size(), 2u);

  use_arduino_cli();
  std::string cli_text = flash_sketch(copy_fixture("blink"), "arduino:avr:uno", port.string(), no_pause);
  EXPECT_EQ(cli_text.rfind("OK: flash complete\n", 0), 0u) << cli_text;
  EXPECT_EQ(fake_calls(sandbox.bench, "arduino-cli").size(), 2u);
  // Each back end's upload logged one image, which gives two in total.
  EXPECT_EQ(test::fake_uploads(sandbox.bench).size(), 2u);
}

}  // namespace
}  // namespace zav::tools
