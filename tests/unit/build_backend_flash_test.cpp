// The flash as the MCP tool answers it, for both build back ends alike: a
// silent success, a compile error, and the back end's tool missing.
#include <gtest/gtest.h>

#include "mcp_server/adapters/build_words.h"
#include "mcp_server/adapters/flash_answer.h"
#include "support/fake_tools.h"
#include "support/tool_sandbox.h"
#include "tools/build/arduino_backend.h"
#include "tools/build/arduino_cli.h"
#include "tools/build/build.h"
#include "tools/build/pio_backend.h"
#include "tools/build/pio_project.h"

namespace zav::tools {
namespace {
namespace fs = std::filesystem;

struct BackendCase {
  const char* name;
  const BuildBackend& (*backend)();
  const char* tool;  // the fake standing in for the back end's program
  const char* step;  // its scenario steps are "<step>.compile" and "<step>.upload"
  const char* board;
  std::string missing;  // the answer when the program is not installed
};

void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.name; }

class BackendFlash : public ::testing::TestWithParam<BackendCase> {
 protected:
  test::ToolSandbox sandbox;
  std::vector<double> pauses;
  SleepFn record_pause = [this](double seconds) { pauses.push_back(seconds); };

  // The fixture sketch as the back end builds it: a generated project for
  // PlatformIO, a copy of the sketch folder for arduino-cli.
  fs::path sketch(const std::string& fixture) {
    fs::path source = test::fixtures_dir() / "sketches" / fixture;
    if (GetParam().backend == &pio_backend) return *generate_pio_project(std::nullopt, source);
    fs::path folder = sandbox.bench.root() / "work" / fixture;
    fs::create_directories(folder);
    fs::copy_file(source / (fixture + ".ino"), folder / (fixture + ".ino"));
    return folder;
  }
  std::string flash(const fs::path& folder, const std::string& port) {
    const BackendCase& c = GetParam();
    return mcp::flash_answer_text(flash_sketch(c.backend(), {folder, c.board, port}, RunMode::captured, {}, record_pause));
  }
  std::string step(const char* what) const { return std::string(GetParam().step) + "." + what; }
};

TEST_P(BackendFlash, SilentSuccessIsExactlyOk) {
  test::install_fake_tools(sandbox.bench, {GetParam().tool});
  test::set_fake_scenario(sandbox.bench,
                          R"({")" + step("compile") + R"(": [{"code": 0}], ")" + step("upload") + R"(": [{"code": 0}]})");
  EXPECT_EQ(flash(sketch("blink"), "/dev/ttyUSB0"), "OK: flash complete");
  EXPECT_EQ(test::fake_calls(sandbox.bench, GetParam().tool).size(), 2u);
}

TEST_P(BackendFlash, CompileErrorIsReportedOnceAndNothingIsUploaded) {
  test::install_fake_tools(sandbox.bench, {GetParam().tool});
  test::set_fake_scenario(sandbox.bench, test::broken_compile_scenario(step("compile")));
  EXPECT_EQ(flash(sketch("broken"), "/dev/null"), std::string("ERROR: Compile failed (exit 1):\n") + test::kBrokenSketchErrors);
  EXPECT_EQ(test::fake_calls(sandbox.bench, GetParam().tool).size(), 1u);  // never retried, no upload
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(test::fake_uploads(sandbox.bench).empty());
}

TEST_P(BackendFlash, WithoutItsProgramTheFlashSaysWhatToInstall) {
  sandbox.set_env("PATH", sandbox.bench.bin().string());
  EXPECT_EQ(flash(sketch("blink"), "/dev/null"), GetParam().missing);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, BackendFlash,
    ::testing::Values(
        BackendCase{"platformio", pio_backend, "pio", "pio", "uno",
                    "ERROR: Executable not found: platformio not found \u2014 run `zav install-deps`"},
        BackendCase{"arduino", arduino_backend, "arduino-cli", "arduino", "arduino:avr:uno",
                    std::string("ERROR: Executable not found: arduino-cli not found. Install from ") +
                        mcp::kArduinoCliInstallPage}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zav::tools
