// The MCP compile and flash tools through the real `zav mcp` over HTTP on
// loopback, with the fake build tools on the server's PATH (the compile tests
// build the Uno for real with avr-gcc).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/build_backends.h"
#include "support/fake_tools.h"
#include "support/mcp_session.h"
#include "support/stale_c_sdk.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets its own bench with fake pio and arduino-cli and the auto-update, nudge and policy
// switches set, but no server: serve() starts one later, so a test can still change bench.env or
// write the configuration file before the server reads them.
class McpBuildTools : public ::testing::Test {
 protected:
  McpBuildTools() {
    // These fakes are what the tests expect on the server's PATH;
    // MissingBuildToolIsTheExecutableNotFoundText removes arduino-cli again from bench.bin()
    // before serving.
    install_fake_tools(bench, {"pio", "arduino-cli"});
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    bench.env["ZAV_NO_NUDGE"] = "1";
    bench.env["ZAV_POLICY"] = "0";
  }

  // Starts the server with the bench's environment as it stands and opens a session.
  void serve() {
    // A build under the retry loop may take minutes.
    ASSERT_NO_FATAL_FAILURE(mcp.start(bench.env, bench.root(), std::chrono::minutes(10)));
  }

  // Gives the tool's text as the session returns it; tests that expect a JSON result parse it
  // themselves.
  std::string call(const std::string& tool, const json& arguments) { return mcp.call_text(tool, arguments); }

  // AnswerTheirTextAndBuildNothing calls sketch("blink") and then names {work}/blink, so the copy
  // is expected under the bench's work folder.
  fs::path sketch(const std::string& fixture) { return copy_sketch_fixture(bench, fixture); }
  // Tests call this again and compare the results, as with uploads[0]["port"] ==
  // board_port().string(), so every call must give the same existing path.
  fs::path board_port() { return fake_port_file(bench); }
  // zav_pio and zav_sketch under tmp are the project folders made for a build from code;
  // FlashFallsBack... reads its sketch from tmp/zav_sketch, so either folder existing means a
  // build was prepared.
  bool project_folders_made() const {
    return fs::exists(bench.tmp() / "zav_pio") || fs::exists(bench.tmp() / "zav_sketch");
  }

  // Members are destroyed in reverse order, so mcp goes before the bench whose folders and
  // environment it was started with.
  ZavBench bench;
  McpSession mcp;
};

// SetUp picks the backend by its name and serves before each test body, so the body only makes
// calls.
class McpBuildBackends : public McpBuildTools, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    bench.env["ZAV_BUILD_BACKEND"] = GetParam().name;
    serve();
  }
};

// The flash tool's texts and uploads; the compile on the way gives stand-in images.
class McpFlashBackends : public McpBuildBackends {
 protected:
  McpFlashBackends() { bench.env[kFakeStandInBuilds] = "1"; }
};

TEST_P(McpBuildBackends, CompileAnswersTheCompactResultObject) {
  const Backend& b = GetParam();
  fs::path blink = sketch("blink");
  std::string text = call("compile", {{"sketch", blink.string()}, {"board", b.board}});
  json result = json::parse(text);
  // nlohmann::json keeps object keys sorted and dump() without an indent adds no spaces, so this
  // equality holds only if the server sent its result compact and key-sorted.
  EXPECT_EQ(result.dump(), text) << "compact, keys in ascending order";
  // The backend decides where its build lands, so elf, image and artifacts are all checked against
  // this folder.
  fs::path build = b.build_folder(bench, blink);
  EXPECT_EQ(result["ok"], true) << text;
  EXPECT_EQ(result["fqbn"], b.board);
  EXPECT_EQ(result["elf"], (build / b.elf_name).string());
  EXPECT_EQ(result["image"], (build / b.hex_name).string());
  EXPECT_EQ(result["artifacts"], (json{{"elf", (build / b.elf_name).string()}, {"hex", (build / b.hex_name).string()}}));
  EXPECT_EQ(result["errors"], json::array());
  EXPECT_TRUE(result["output"].is_string());
  // An Intel HEX record begins with ':', so this checks the build really produced a HEX image.
  EXPECT_EQ(read_file(build / b.hex_name).substr(0, 1), ":");  // a real Intel HEX image
  EXPECT_FALSE(fs::exists(bench.config_file())) << "the tool records no last build";
}

TEST_P(McpBuildBackends, FailingBuildIsTheResultObjectWithOkFalse) {
  const Backend& b = GetParam();
  std::string text = call("compile", {{"sketch", sketch("broken").string()}, {"board", b.board}});
  // rfind(prefix, 0) is a prefix test; a failed build must be reported as a result object, not as
  // an "ERROR: " text, or the parse below would throw.
  ASSERT_NE(text.rfind("ERROR: ", 0), 0u) << text;
  json result = json::parse(text);
  EXPECT_EQ(result["ok"], false);
  ASSERT_FALSE(result["errors"].empty()) << text;
  // Every extracted error line must hold the compiler's "error:" marker, so warnings and notes
  // must stay out of errors.
  for (const auto& line : result["errors"]) EXPECT_NE(line.get<std::string>().find("error:"), std::string::npos) << line;
  // The first error line must appear verbatim in the full output, so errors are lines taken from
  // it.
  EXPECT_NE(result["output"].get<std::string>().find(result["errors"][0].get<std::string>()), std::string::npos);
  EXPECT_TRUE(result["elf"].is_null());
  EXPECT_TRUE(result["image"].is_null());
  EXPECT_EQ(result["artifacts"], json::object());
  EXPECT_FALSE(fs::exists(bench.config_file()));
}

TEST_P(McpFlashBackends, FlashCompilesAndUploadsToThePort) {
  const Backend& b = GetParam();
  fs::path blink = sketch("blink");
  std::string text =
      call("flash", {{"sketch", blink.string()}, {"board", b.board}, {"port", board_port().string()}});
  // The text must start with the success line and then the compile section, and contain the upload
  // section and avrdude's closing line further on.
  EXPECT_EQ(text.rfind("OK: flash complete\n--- compile ---\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n--- upload ---\n"), std::string::npos) << text;
  EXPECT_NE(text.find("avrdude done.  Thank you."), std::string::npos) << text;
  std::vector<json> uploads = fake_uploads(bench);
  // Exactly one upload is recorded: the flash must not retry or upload twice.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["port"], board_port().string());
  // arduino-cli uploads from its own build cache; the image is the sketch's all the same.
  EXPECT_EQ(fs::path(uploads[0]["image"].get<std::string>()).filename(), b.hex_name);
  EXPECT_FALSE(fs::exists(bench.config_file()));
}

// The port is a path under the bench root that does not exist, so the upload fails and the fake
// records no upload.
TEST_P(McpFlashBackends, FailedUploadIsTheFlashErrorText) {
  const Backend& b = GetParam();
  std::string missing = (bench.root() / "no-such-port").string();
  std::string text = call("flash", {{"sketch", sketch("blink").string()}, {"board", b.board}, {"port", missing}});
  EXPECT_EQ(text.rfind("ERROR: Upload failed (exit 1):\n", 0), 0u) << text;
  // avrdude's own complaint, quoting the missing path, must be passed through in the error text.
  EXPECT_NE(text.find("can't open device \"" + missing + "\""), std::string::npos) << text;
  EXPECT_TRUE(fake_uploads(bench).empty());
}

// The name lambda makes each test name end with the backend's name, the same string SetUp puts in
// ZAV_BUILD_BACKEND.
INSTANTIATE_TEST_SUITE_P(Backends, McpBuildBackends, ::testing::Values(kPlatformio, kArduinoCli),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Backends, McpFlashBackends, ::testing::Values(kPlatformio, kArduinoCli),
                         [](const auto& info) { return info.param.name; });

// Only code is passed, so board and port both come from the configured default device; the server
// must build the code in tmp/zav_sketch and leave the configuration file byte for byte as written.
TEST_F(McpBuildTools, FlashFallsBackToTheConfiguredDeviceAndLeavesTheConfigurationAlone) {
  bench.env["ZAV_BUILD_BACKEND"] = "arduino";
  bench.env[kFakeStandInBuilds] = "1";
  std::string config = R"({"version": "1", "default_device": {"port": ")" + board_port().string() +
                       R"(", "fqbn": "arduino:avr:uno"}})";
  write_file(bench.config_file(), config);
  serve();
  std::string code = read_file(fixtures_dir() / "sketches" / "blink" / "blink.ino");
  std::string text = call("flash", {{"code", code}});
  EXPECT_EQ(text.rfind("OK: flash complete\n", 0), 0u) << text;
  std::vector<json> uploads = fake_uploads(bench);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["port"], board_port().string());
  // The image is named after the zav_sketch folder that code-only calls build in.
  EXPECT_EQ(fs::path(uploads[0]["image"].get<std::string>()).filename(), "zav_sketch.ino.hex");
  EXPECT_EQ(read_file(bench.tmp() / "zav_sketch" / "zav_sketch.ino"), code);
  EXPECT_EQ(read_file(bench.config_file()), config);
}

TEST_F(McpBuildTools, NewerCSdkCheckoutPutsTheWarningLineFirstWhateverTheFlashGives) {
  bench.env["ZAV_BUILD_BACKEND"] = "platformio";
  bench.env[kFakeStandInBuilds] = "1";
  // The warning and its newline form a prefix that both the success text and the upload-failure
  // text must begin with.
  const std::string warning = make_stale_c_sdk(bench).warning + "\n";
  serve();
  fs::path blink = sketch("blink");

  std::string flashed = call("flash", {{"sketch", blink.string()}, {"board", "uno"}, {"port", board_port().string()}});
  EXPECT_EQ(flashed.rfind(warning + "OK: flash complete\n", 0), 0u) << flashed;
  std::string missing = (bench.root() / "no-such-port").string();
  std::string failed = call("flash", {{"sketch", blink.string()}, {"board", "uno"}, {"port", missing}});
  EXPECT_EQ(failed.rfind(warning + "ERROR: Upload failed (exit 1):\n", 0), 0u) << failed;
  // A failure before the flash ends the call without the warning.
  EXPECT_EQ(call("flash", {{"sketch", blink.string()}, {"board", "uno"}, {"port", ""}}),
            "ERROR: Missing port (pass port= or run `zav init`)");
}

// Failures found before anything is built: the exact text, and nothing made or uploaded.
struct EarlyFailure {
  // Used as the test name suffix and, through PrintTo, as what gtest prints for the parameter.
  std::string label;
  std::string backend;
  std::string config;  // the configuration file, "" for none
  std::string tool;
  json arguments;  // "{work}" and "{port}" in texts stand for the work folder and an existing port
  // The expected answer, also passed through expand before comparing.
  std::string text;
};

// Without this gtest would print the parameter's raw bytes; the label is enough to find the
// failing case.
void PrintTo(const EarlyFailure& c, std::ostream* os) { *os << c.label; }

class McpEarlyFailures : public McpBuildTools, public ::testing::WithParamInterface<EarlyFailure> {
 protected:
  // Replaces every occurrence of {work} and then of {port}; each search restarts at the start of
  // the text.
  std::string expand(std::string text) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{work}", (bench.root() / "work").string()},
                              {"{port}", board_port().string()}})
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
  }
};

TEST_P(McpEarlyFailures, AnswerTheirTextAndBuildNothing) {
  const EarlyFailure& c = GetParam();
  bench.env["ZAV_BUILD_BACKEND"] = c.backend;
  // Written after expansion so kUnoDevice names the real existing port; "" means the test runs
  // with no configuration file.
  if (!c.config.empty()) write_file(bench.config_file(), expand(c.config));
  sketch("blink");
  serve();
  json arguments = json::object();
  // Every case's argument values are strings, which get<std::string>() requires; each one is
  // expanded before sending.
  for (const auto& [key, value] : c.arguments.items()) arguments[key] = expand(value.get<std::string>());
  EXPECT_EQ(call(c.tool, arguments), expand(c.text));
  // None of the checks may find a build folder, a project folder or an upload: the failure must
  // come before any of them is made.
  EXPECT_FALSE(project_folders_made());
  EXPECT_FALSE(fs::exists(bench.root() / "work" / "blink" / "build"));
  EXPECT_TRUE(fake_uploads(bench).empty());
  // A test that started without configuration must also end without one.
  if (c.config.empty()) {
    EXPECT_FALSE(fs::exists(bench.config_file()));
  }
}

// The compile tool's text; the flash tool answers a missing board with a shorter text, as in
// flash_without_board_or_port.
const std::string kMissingBoard =
    "ERROR: Missing board (FQBN or PlatformIO board id) — pass board=/--board or run `zav init`";
// Appended right after the quoted board, which shows its line break as an escaped \n or \r.
const std::string kRefusal =
    " — a board id or FQBN cannot hold line breaks, control characters, spaces, path separators or \"..\"";
// {port} is replaced by expand before the file is written.
const std::string kUnoDevice = R"({"version": "1", "default_device": {"port": "{port}", "fqbn": "arduino:avr:uno"}})";

// The "beats" cases pass an empty argument beside a configured default: an explicit empty board or
// port must give the missing text, not fall back; the configuration case shows a board from the
// build section is checked as strictly as one passed in.
INSTANTIATE_TEST_SUITE_P(
    Cases, McpEarlyFailures,
    ::testing::Values(
        EarlyFailure{"compile_without_board", "arduino", "", "compile", {{"sketch", "{work}/blink"}}, kMissingBoard},
        EarlyFailure{"compile_empty_board_beats_the_target", "platformio", kUnoDevice, "compile",
                     {{"board", ""}, {"code", "void setup() {}\nvoid loop() {}\n"}}, kMissingBoard},
        EarlyFailure{"compile_injected_board", "platformio", "", "compile",
                     {{"board", "uno\n[env:evil]"}, {"code", "void setup() {}\nvoid loop() {}\n"}},
                     "ERROR: Invalid board \"uno\\n[env:evil]\"" + kRefusal},
        EarlyFailure{"compile_not_a_sketch", "arduino", "", "compile",
                     {{"sketch", "{work}/missing.ino"}, {"board", "arduino:avr:uno"}},
                     "ERROR: Not a sketch file or directory: {work}/missing.ino"},
        EarlyFailure{"flash_without_board_or_port", "arduino", "", "flash", {{"sketch", "{work}/blink"}},
                     "ERROR: Missing board (pass board= or run `zav init`)"},
        EarlyFailure{"flash_without_port", "arduino", "", "flash",
                     {{"sketch", "{work}/blink"}, {"board", "arduino:avr:uno"}},
                     "ERROR: Missing port (pass port= or run `zav init`)"},
        EarlyFailure{"flash_empty_port_beats_the_default", "arduino", kUnoDevice, "flash",
                     {{"sketch", "{work}/blink"}, {"port", ""}},
                     "ERROR: Missing port (pass port= or run `zav init`)"},
        EarlyFailure{"flash_injected_board", "platformio", "", "flash",
                     {{"board", "uno\rbuild_flags = -x"}, {"port", "{port}"}, {"code", "void setup() {}\n"}},
                     "ERROR: Invalid board \"uno\\rbuild_flags = -x\"" + kRefusal},
        EarlyFailure{"flash_injected_board_from_configuration", "platformio",
                     R"({"version": "1", "default_device": {"port": null, "fqbn": null},
                         "build": {"backend": "platformio", "board": "../../x"}})", "flash",
                     {{"port", "{port}"}, {"sketch", "{work}/blink"}}, "ERROR: Invalid board \"../../x\"" + kRefusal},
        EarlyFailure{"flash_without_sketch_arduino", "arduino", "", "flash",
                     {{"board", "arduino:avr:uno"}, {"port", "{port}"}},
                     "ERROR: provide either code or a .ino file / sketch folder"},
        EarlyFailure{"flash_without_sketch_platformio", "platformio", "", "flash",
                     {{"board", "uno"}, {"port", "{port}"}},
                     "ERROR: provide either code or a .ino/.cpp file / sketch folder"}),
    [](const auto& info) { return info.param.label; });

// arduino-cli is removed from the bench's bin before the server starts, so the server finds no
// such executable.
TEST_F(McpBuildTools, MissingBuildToolIsTheExecutableNotFoundText) {
  bench.env["ZAV_BUILD_BACKEND"] = "arduino";
  fs::remove(bench.bin() / "arduino-cli");
  serve();
  EXPECT_EQ(call("compile", {{"sketch", sketch("blink").string()}, {"board", "arduino:avr:uno"}}),
            "ERROR: Executable not found: arduino-cli not found — run `zav install-deps`");
}

}  // namespace
}  // namespace zav::test
