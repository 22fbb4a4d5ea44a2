#include "tools/pio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/tool_sandbox.h"
#include "tools/pio_project.h"

namespace zav::tools {
namespace {
namespace fs = std::filesystem;
using test::fake_calls;
using test::install_fake_tools;
using test::install_fake_tools_into;
using test::write_file;
using Args = std::vector<std::string>;

class PioTest : public ::testing::Test {
 protected:
  test::ToolSandbox sandbox;
  std::vector<double> pauses;
  SleepFn record_pause = [this](double seconds) { pauses.push_back(seconds); };

  fs::path bin() const { return sandbox.bench.bin(); }
  fs::path generated_blink() {
    auto project = generate_pio_project(std::nullopt, test::fixtures_dir() / "sketches" / "blink");
    return std::get<fs::path>(project);
  }
  // Only the given folder on PATH: no system tools.
  void path_only(const fs::path& folder) { sandbox.set_env("PATH", folder.string()); }
};

TEST_F(PioTest, ArgumentListsOfGeneratedAndUserProjects) {
  fs::path generated = sandbox.bench.tmp() / "zav_pio" / "blink";
  fs::path user = sandbox.bench.root() / "mine";
  PioCommand pio{"/opt/pio"};
  PioCommand python{"/usr/bin/python3", "-m", "platformio"};
  struct Case {
    Args actual;
    Args expected;
  };
  std::vector<Case> cases{
      {pio_build_args(pio, generated), {"/opt/pio", "run", "-e", "zav", "-d", generated.string()}},
      {pio_build_args(python, generated),
       {"/usr/bin/python3", "-m", "platformio", "run", "-e", "zav", "-d", generated.string()}},
      {pio_build_args(pio, user), {"/opt/pio", "run", "-d", user.string()}},
      {pio_upload_args(pio, generated, "/dev/ttyUSB0"),
       {"/opt/pio", "run", "-e", "zav", "-t", "upload", "-d", generated.string(), "--upload-port", "/dev/ttyUSB0"}},
      {pio_upload_args(pio, generated, ""), {"/opt/pio", "run", "-e", "zav", "-t", "upload", "-d", generated.string()}},
      {pio_upload_args(python, user, "/dev/ttyACM0"),
       {"/usr/bin/python3", "-m", "platformio", "run", "-t", "upload", "-d", user.string(), "--upload-port",
        "/dev/ttyACM0"}},
      {pio_env_args(generated), {"-e", "zav"}},
      {pio_env_args(user), {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
}

TEST_F(PioTest, FindsPioThenPlatformioOnPath) {
  install_fake_tools(sandbox.bench, {"platformio"});
  EXPECT_EQ(find_pio(), PioCommand{(bin() / "platformio").string()});
  install_fake_tools(sandbox.bench, {"pio"});
  EXPECT_EQ(find_pio(), PioCommand{(bin() / "pio").string()});
}

TEST_F(PioTest, FindsPioInTheInstallersEnvironmentUnderTheProfile) {
  fs::path penv = sandbox.bench.home() / ".platformio" / "penv" / "bin";
  path_only(bin());
  install_fake_tools_into(penv, {"platformio"});
  EXPECT_EQ(find_pio(), PioCommand{(penv / "platformio").string()});
  install_fake_tools_into(penv, {"pio"});
  EXPECT_EQ(find_pio(), PioCommand{(penv / "pio").string()});
}

TEST_F(PioTest, FallsBackToPythonWithThePlatformioModule) {
  path_only(bin());
  install_fake_tools(sandbox.bench, {"python"});
  PioCommand expected{(bin() / "python").string(), "-m", "platformio"};
  EXPECT_EQ(find_pio(), expected);
  EXPECT_EQ(fake_calls(sandbox.bench, "python").at(0).args, (Args{"-m", "platformio", "--version"}));
  EXPECT_EQ(find_python(), (bin() / "python").string());
  fs::path project = generated_blink();
  EXPECT_EQ(pio_build_args(*find_pio(), project),
            (Args{(bin() / "python").string(), "-m", "platformio", "run", "-e", "zav", "-d", project.string()}));

  test::set_fake_scenario(sandbox.bench, R"({"python.platformio": [{"code": 1, "stderr": "No module named platformio\n"}]})");
  EXPECT_EQ(find_pio(), std::nullopt);
}

TEST_F(PioTest, NeverLooksInTheWorkingDirectory) {
  fs::path cwd = sandbox.bench.root() / "cwd";
  install_fake_tools_into(cwd, {"pio", "platformio", "python"});
  install_fake_tools_into(cwd / ".platformio" / "penv" / "bin", {"pio"});
  fs::path old = fs::current_path();
  fs::current_path(cwd);
  sandbox.set_env("PATH", ":.:" + bin().string());
  auto found = find_pio();
  fs::current_path(old);
  EXPECT_EQ(found, std::nullopt);
}

TEST_F(PioTest, VersionIsPlatformiosOwnAnswer) {
  path_only(bin());
  EXPECT_EQ(pio_version(), std::nullopt);
  install_fake_tools(sandbox.bench, {"pio"});
  EXPECT_EQ(pio_version(), "PlatformIO Core, version 6.1.15");
  EXPECT_EQ(fake_calls(sandbox.bench, "pio").back().args, Args{"--version"});
  test::set_fake_scenario(sandbox.bench, R"({"pio.version": [{"code": 2, "stdout": "x\n"}]})");
  EXPECT_EQ(pio_version(), std::nullopt);
}

TEST_F(PioTest, CompileWritesTheIniAndBuildsTheGeneratedProject) {
  install_fake_tools(sandbox.bench, {"pio"});
  fs::path project = generated_blink();
  auto compiled = pio_compile(project, "uno", record_pause);
  ASSERT_TRUE(std::holds_alternative<ToolOutput>(compiled));
  const ToolOutput& out = std::get<ToolOutput>(compiled);
  EXPECT_EQ(out.code, 0) << out.stderr;
  EXPECT_TRUE(fs::exists(project / "platformio.ini"));
  auto calls = fake_calls(sandbox.bench, "pio");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (Args{"run", "-e", "zav", "-d", project.string()}));
  ArtifactMap artifacts = find_build_artifacts(project);
  EXPECT_EQ(artifacts["elf"], project / ".pio" / "build" / "zav" / "firmware.elf");
  EXPECT_EQ(artifacts["hex"], project / ".pio" / "build" / "zav" / "firmware.hex");
  EXPECT_TRUE(pauses.empty());
}

TEST_F(PioTest, CompileWithoutPlatformioIsNotFound) {
  path_only(bin());
  auto compiled = pio_compile(generated_blink(), "uno", record_pause);
  ASSERT_TRUE(std::holds_alternative<ToolError>(compiled));
  EXPECT_EQ(std::get<ToolError>(compiled).to_string(),
            "Executable not found: platformio not found — run `zav install-deps`");
}

TEST_F(PioTest, BrokenPackageIsRepairedBetweenAttempts) {
  install_fake_tools(sandbox.bench, {"pio"});
  test::set_fake_scenario(sandbox.bench,
                          R"({"pio.compile": [{"code": 1, "stderr": "Error: Tool-scons is not installed\n"}]})");
  testing::internal::CaptureStderr();
  auto compiled = pio_compile(generated_blink(), "uno", record_pause);
  std::string notices = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<ToolOutput>(compiled));
  EXPECT_EQ(std::get<ToolOutput>(compiled).code, 0);
  EXPECT_EQ(notices, "[zav] repairing PlatformIO package 'atmelavr'…\n");
  EXPECT_EQ(pauses, std::vector<double>{1.0});
  auto calls = fake_calls(sandbox.bench, "pio");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].args, (Args{"pkg", "uninstall", "--global", "--platform", "atmelavr"}));
}

TEST_F(PioTest, RepairDoesNothingWithoutAPackageFailureOrAKnownPlatform) {
  install_fake_tools(sandbox.bench, {"pio"});
  std::vector<std::string> notices;
  auto sink = [&](const std::string& line) { notices.push_back(line); };
  repair_pio_package("could not open port /dev/ttyUSB0", "esp32dev", sink);
  repair_pio_package("PackageException: broken", "my_custom_board", sink);
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(fake_calls(sandbox.bench).empty());
  repair_pio_package("platform espressif32 is not installed", "esp32dev", sink);
  EXPECT_EQ(notices, std::vector<std::string>{"[zav] repairing PlatformIO package 'espressif32'…"});
}

TEST_F(PioTest, RepairHookActsOnlyForThePlatformioBackEnd) {
  install_fake_tools(sandbox.bench, {"pio"});
  sandbox.set_env("ZAV_BUILD_BACKEND", "arduino");
  repair_pio_if_platformio("esp32dev")("PackageException");
  EXPECT_TRUE(fake_calls(sandbox.bench).empty());
  sandbox.set_env("ZAV_BUILD_BACKEND", "platformio");
  testing::internal::CaptureStderr();
  repair_pio_if_platformio("esp32dev")("PackageException");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake_calls(sandbox.bench).size(), 1u);
}

TEST_F(PioTest, FlashTextsForEachOutcome) {
  install_fake_tools(sandbox.bench, {"pio"});
  fs::path project = generated_blink();
  fs::path port = sandbox.bench.root() / "ttyACM0";
  write_file(port, "");

  std::string ok = pio_flash(project, "uno", port.string(), record_pause);
  EXPECT_EQ(ok.rfind("OK: flash complete\n--- compile ---\nProcessing zav", 0), 0u) << ok;
  EXPECT_NE(ok.find("\n--- upload ---\n"), std::string::npos);
  EXPECT_EQ(test::fake_uploads(sandbox.bench).size(), 1u);

  std::string missing_port = pio_flash(project, "uno", (sandbox.bench.root() / "ttyNONE").string(), record_pause);
  EXPECT_EQ(missing_port.rfind("ERROR: Upload failed (exit 1):\n", 0), 0u) << missing_port;
  EXPECT_NE(missing_port.find("can't open device"), std::string::npos);
  EXPECT_TRUE(pauses.empty());  // avrdude's message is not a transient one
}

TEST_F(PioTest, FailedCompileIsReportedAndNothingIsUploaded) {
  install_fake_tools(sandbox.bench, {"pio"});
  auto project = generate_pio_project(std::nullopt, test::fixtures_dir() / "sketches" / "broken");
  std::string text = pio_flash(std::get<fs::path>(project), "uno", "/dev/null", record_pause);
  EXPECT_EQ(text.rfind("ERROR: Compile failed (exit 1):\n", 0), 0u) << text;
  EXPECT_NE(text.find("error:"), std::string::npos);
  auto calls = fake_calls(sandbox.bench, "pio");
  ASSERT_EQ(calls.size(), 1u);  // a compile error is never retried, and no upload follows
}

TEST_F(PioTest, SilentSuccessIsExactlyOk) {
  install_fake_tools(sandbox.bench, {"pio"});
  test::set_fake_scenario(sandbox.bench, R"({"pio.compile": [{"code": 0}], "pio.upload": [{"code": 0}]})");
  EXPECT_EQ(pio_flash(generated_blink(), "uno", "", record_pause), "OK: flash complete");
  Args upload = fake_calls(sandbox.bench, "pio").back().args;
  EXPECT_EQ(std::find(upload.begin(), upload.end(), "--upload-port"), upload.end());
}

TEST_F(PioTest, FlashWithoutPlatformio) {
  path_only(bin());
  EXPECT_EQ(pio_flash(generated_blink(), "uno", "/dev/null", record_pause),
            "ERROR: Executable not found: platformio not found — run `zav install-deps`");
}

TEST_F(PioTest, StreamedStepsOnlyPrepareTheirRun) {
  install_fake_tools(sandbox.bench, {"pio"});
  fs::path project = generated_blink();
  auto compile = pio_compile_once(project, "esp32dev");
  auto upload = pio_upload_once(project, "esp32dev", "/dev/ttyUSB0");
  ASSERT_TRUE(std::holds_alternative<Args>(compile));
  ASSERT_TRUE(std::holds_alternative<Args>(upload));
  EXPECT_EQ(std::get<Args>(compile), (Args{(bin() / "pio").string(), "run", "-e", "zav", "-d", project.string()}));
  EXPECT_EQ(std::get<Args>(upload).back(), "/dev/ttyUSB0");
  EXPECT_TRUE(fake_calls(sandbox.bench).empty());
  EXPECT_NE(test::read_file(project / "platformio.ini").find("board = esp32dev"), std::string::npos);
  auto refused = pio_compile_once(project, "esp32dev\nplatform = evil");
  ASSERT_TRUE(std::holds_alternative<ToolError>(refused));
}

TEST_F(PioTest, ArtefactsFallBackToWhatTheBuildFolderHolds) {
  fs::path project = sandbox.bench.tmp() / "zav_pio" / "p";
  fs::path build = project / ".pio" / "build" / "zav";
  write_file(build / "deep" / "app.elf", "e");
  write_file(build / "partitions.bin", "p");
  ArtifactMap artifacts = find_build_artifacts(project);
  EXPECT_EQ(artifacts["elf"], build / "deep" / "app.elf");
  EXPECT_EQ(artifacts["partitions_bin"], build / "partitions.bin");
  EXPECT_EQ(artifacts["bin"], build / "partitions.bin");  // the ".bin" fallback takes any image
  EXPECT_EQ(artifacts.count("hex"), 0u);

  write_file(build / "x" / "app.merged.bin", "m");
  EXPECT_EQ(find_build_artifacts(project)["merged_bin"], build / "x" / "app.merged.bin");
  EXPECT_TRUE(find_build_artifacts(sandbox.bench.tmp() / "zav_pio" / "empty").empty());
}

TEST_F(PioTest, UserProjectArtefactsComeFromItsFirstEnvironment) {
  fs::path project = sandbox.bench.root() / "mine";
  write_file(project / ".pio" / "build" / "b_env" / "firmware.elf", "b");
  write_file(project / ".pio" / "build" / "a_env" / "firmware.elf", "a");
  EXPECT_EQ(find_build_artifacts(project)["elf"], project / ".pio" / "build" / "a_env" / "firmware.elf");
  write_file(project / ".pio" / "build" / "zav" / "firmware.hex", "z");
  ArtifactMap artifacts = find_build_artifacts(project);
  EXPECT_EQ(artifacts["hex"], project / ".pio" / "build" / "zav" / "firmware.hex");
  EXPECT_EQ(artifacts.count("elf"), 0u);
}

}  // namespace
}  // namespace zav::tools
