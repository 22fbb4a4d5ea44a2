// What init, doctor and install-deps ask of a build back end: its name, its
// tool found or missing, its install step, the board setting it keeps.
#include "tools/build/build_backend.h"

#include <gtest/gtest.h>

#include "support/fake_tools.h"
#include "support/tool_sandbox.h"

namespace zav::tools {
namespace {

// What each back end's name, esptool and toolchain facts change is shown where
// they show: doctor's report and init's steps under each back end.
TEST(BuildBackendSetup, EachBackEndIsFoundByItsKindAndTheDefaultComesFirst) {
  // Doctor and install-deps go through them in this order.
  const BuildBackendKind kinds[] = {BuildBackendKind::platformio, BuildBackendKind::arduino};
  ASSERT_EQ(build_backends().size(), std::size(kinds));
  for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(&build_backend_for(kinds[i]), build_backends()[i]);
  // The one a fresh configuration builds with.
  EXPECT_EQ(&build_backend_for(backend_kind(default_config().build.backend)), build_backends().front());
}

TEST(BuildBackendSetup, OnlyPlatformIoKeepsABoardSetting) {
  struct Case {
    std::string fqbn;
    std::optional<std::string> pio_board;
    std::optional<std::string> expected;
  } cases[] = {
      {"esp32:esp32:esp32", "esp32dev", "esp32dev"},  // the detected board's own id wins
      {"arduino:avr:uno", std::nullopt, "uno"},       // else the FQBN's
      {"arduino:avr:uno", "", "uno"},
      {"esp32:esp32:esp32c3", std::nullopt, std::nullopt},  // an FQBN without an id
  };
  for (const Case& c : cases) {
    DetectedBoard board{"/dev/ttyACM0", "Board", c.fqbn, "2341", "0043", c.pio_board};
    EXPECT_EQ(build_backend_for(BuildBackendKind::platformio).board_setting(board), c.expected) << c.fqbn;
    EXPECT_EQ(build_backend_for(BuildBackendKind::arduino).board_setting(board), std::nullopt) << c.fqbn;
  }
}

class BackendTool : public ::testing::Test {
 protected:
  BackendTool() { sandbox.set_env("PATH", sandbox.bench.bin().string()); }  // the fakes alone

  // The progress sink that counts the announcements of an install.
  InstallProgress counting() {
    return {[this] { ++installing; }, [this](const std::string& line) { lines.push_back(line); }};
  }

  test::ToolSandbox sandbox;
  int installing = 0;
  std::vector<std::string> lines;
};

TEST_F(BackendTool, ProbeGivesTheVersionAndWhereArduinoCliIs) {
  const BuildBackend& pio = build_backend_for(BuildBackendKind::platformio);
  const BuildBackend& arduino = build_backend_for(BuildBackendKind::arduino);
  EXPECT_FALSE(pio.probe_tool(NO_TIME_LIMIT).has_value());
  EXPECT_FALSE(arduino.probe_tool(NO_TIME_LIMIT).has_value());
  EXPECT_FALSE(pio.tool_installed());
  EXPECT_FALSE(arduino.tool_installed());

  test::install_fake_tools(sandbox.bench, {"pio", "arduino-cli"});
  auto found_pio = pio.probe_tool(NO_TIME_LIMIT);
  ASSERT_TRUE(found_pio.has_value());
  EXPECT_EQ(found_pio->version, "PlatformIO Core, version 6.1.15");
  EXPECT_EQ(found_pio->location, std::nullopt);
  auto found_cli = arduino.probe_tool(NO_TIME_LIMIT);
  ASSERT_TRUE(found_cli.has_value());
  EXPECT_EQ(found_cli->version, "arduino-cli  Version: 0.35.3 Commit: 95cfd654 Date: 2024-02-19T13:24:24Z");
  EXPECT_EQ(found_cli->location, (sandbox.bench.bin() / "arduino-cli").string());
  EXPECT_TRUE(pio.tool_installed());
  EXPECT_TRUE(arduino.tool_installed());
}

TEST_F(BackendTool, PlatformIoWithoutPythonCannotBeInstalled) {
  auto ensured = build_backend_for(BuildBackendKind::platformio).ensure_tool(counting());
  ASSERT_FALSE(ensured.ok());
  EXPECT_EQ(ensured.error().kind(), ErrorKind::not_found);
  EXPECT_EQ(installing, 1);
}

TEST_F(BackendTool, PlatformIoIsInstalledWithPipWhenPythonLacksIt) {
  test::install_fake_tools(sandbox.bench, {"python"});
  // Python answers, but not as PlatformIO: the tool is missing.
  test::set_fake_scenario(sandbox.bench, R"({"python.platformio": [{"code": 1}]})");
  auto ensured = build_backend_for(BuildBackendKind::platformio).ensure_tool(counting());
  ASSERT_TRUE(ensured.ok()) << ensured.error().message();
  EXPECT_FALSE(ensured->already_there);
  EXPECT_TRUE(ensured->verified);
  EXPECT_EQ(installing, 1);
  auto calls = test::fake_calls(sandbox.bench, "python");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().args, (std::vector<std::string>{"-m", "pip", "install", "--upgrade", "platformio"}));
}

TEST_F(BackendTool, AToolThatIsThereIsKeptWithoutAnnouncement) {
  test::install_fake_tools(sandbox.bench, {"pio", "arduino-cli"});
  for (const BuildBackend* backend : build_backends()) {
    auto ensured = backend->ensure_tool(counting());
    ASSERT_TRUE(ensured.ok()) << backend->name();
    EXPECT_TRUE(ensured->already_there) << backend->name();
  }
  EXPECT_EQ(installing, 0);
  EXPECT_TRUE(lines.empty());
  // No pip run: only the probes of the tools themselves.
  EXPECT_TRUE(test::fake_calls(sandbox.bench, "python").empty());
}

}  // namespace
}  // namespace zav::tools
