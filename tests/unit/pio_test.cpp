/*
 * Checks the PlatformIO back end: the argument lists it builds, how it finds pio, its version
 * query, compile and flash through the shared build-step runner, package repair between attempts,
 * streamed preparation, and where build artefacts are looked for. Fake tools installed into the
 * sandbox record every call and follow JSON scenarios, so tests check both the answers and the
 * exact commands run. Pauses between attempts go through a SleepFn that only records the seconds
 * asked for, and repair notices are collected line by line through BuildProgress.
 */
#include "tools/build/pio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "mcp_server/adapters/build_words.h"
#include "mcp_server/adapters/flash_answer.h"
#include "support/tool_sandbox.h"
#include "tools/build/arduino_backend.h"
#include "tools/build/build.h"
#include "tools/build/pio_backend.h"
#include "tools/build/pio_project.h"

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
  // Records the pause in seconds instead of waiting, so a test can assert the exact retry
  // schedule, or that no pause happened.
  SleepFn record_pause = [this](double seconds) { pauses.push_back(seconds); };

  fs::path bin() const { return sandbox.bench.bin(); }
  std::string notices;  // the repair notices, a line each
  // Each call builds a new BuildProgress whose notice sink appends to the fixture's notices
  // through this, so it must not outlive the fixture.
  BuildProgress progress() {
    BuildProgress p;
    p.notice = [this](const std::string& line) { notices += line + "\n"; };
    return p;
  }
  fs::path generated_blink() {
    auto project = generate_pio_project(std::nullopt, test::fixtures_dir() / "sketches" / "blink");
    return *project;
  }
  // The captured compile, and the flash as the MCP tool answers it.
  ToolResult<StepRun> pio_compile(const fs::path& folder, const std::string& board, const SleepFn& sleep) {
    // The options are folder, board and an empty port, since compiling needs no port.
    return run_build_step(pio_backend(), BuildStep::compile, RunMode::captured, {folder, board, ""}, progress(), sleep);
  }
  std::string pio_flash(const fs::path& folder, const std::string& board, const std::string& port,
                        const SleepFn& sleep) {
    // flash_sketch runs the upload through the back end, and flash_answer_text turns its result
    // into the text the MCP tool returns.
    return mcp::flash_answer_text(
        flash_sketch(pio_backend(), {folder, board, port}, RunMode::captured, progress(), sleep));
  }
  // The mode is always streamed, where prepare only builds the argument list and starts nothing.
  ToolResult<Args> prepared(BuildStep step, const fs::path& folder, const std::string& board, const std::string& port) {
    return pio_backend().prepare(step, RunMode::streamed, {folder, board, port});
  }
  // Only the given folder on PATH: no system tools.
  void path_only(const fs::path& folder) { sandbox.set_env("PATH", folder.string()); }
};

// A project under tmp/zav_pio gets "-e zav" to pick the generated environment, while a user
// project gets no environment flag. The upload port is appended only when it is not empty. The
// PioCommand prefix, either one path or python -m platformio, always comes first.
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
  // The index in the message tells which row of the table failed.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
}

// Once pio is present next to platformio, pio is the one returned.
TEST_F(PioTest, FindsPioThenPlatformioOnPath) {
  install_fake_tools(sandbox.bench, {"platformio"});
  EXPECT_EQ(find_pio(), PioCommand{(bin() / "platformio").string()});
  install_fake_tools(sandbox.bench, {"pio"});
  EXPECT_EQ(find_pio(), PioCommand{(bin() / "pio").string()});
}

// With only the empty bin folder on PATH, the installer's environment under the home folder
// (.platformio/penv/bin) is searched, again preferring pio.
TEST_F(PioTest, FindsPioInTheInstallersEnvironmentUnderTheProfile) {
  fs::path penv = sandbox.bench.home() / ".platformio" / "penv" / "bin";
  path_only(bin());
  install_fake_tools_into(penv, {"platformio"});
  EXPECT_EQ(find_pio(), PioCommand{(penv / "platformio").string()});
  install_fake_tools_into(penv, {"pio"});
  EXPECT_EQ(find_pio(), PioCommand{(penv / "pio").string()});
}

// python is accepted only after a probe, python -m platformio --version, succeeds; the first
// recorded python call is that probe. The resulting command then prefixes every argument list.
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

  // The scenario makes the module probe exit with 1, so find_pio finds nothing.
  test::set_fake_scenario(sandbox.bench, R"({"python.platformio": [{"code": 1, "stderr": "No module named platformio\n"}]})");
  EXPECT_EQ(find_pio(), std::nullopt);
}

TEST_F(PioTest, NeverLooksInTheWorkingDirectory) {
  fs::path cwd = sandbox.bench.root() / "cwd";
  install_fake_tools_into(cwd, {"pio", "platformio", "python"});
  install_fake_tools_into(cwd / ".platformio" / "penv" / "bin", {"pio"});
  fs::path old = fs::current_path();
  fs::current_path(cwd);
  // PATH starts with an empty entry and ".", both of which can name the working directory, and
  // that directory holds every candidate, including a .platformio environment; none of them may be
  // used.
  sandbox.set_env("PATH", ":.:" + bin().string());
  auto found = find_pio();
  // The working directory is restored right after the search, before any check runs.
  fs::current_path(old);
  EXPECT_EQ(found, std::nullopt);
}

// The answer is the tool's version text. Without pio, or when the version call exits nonzero even
// with output, there is no answer.
TEST_F(PioTest, VersionIsPlatformiosOwnAnswer) {
  path_only(bin());
  EXPECT_EQ(pio_version(), std::nullopt);
  install_fake_tools(sandbox.bench, {"pio"});
  EXPECT_EQ(pio_version(), "PlatformIO Core, version 6.1.15");
  EXPECT_EQ(fake_calls(sandbox.bench, "pio").back().args, Args{"--version"});
  test::set_fake_scenario(sandbox.bench, R"({"pio.version": [{"code": 2, "stdout": "x\n"}]})");
  EXPECT_EQ(pio_version(), std::nullopt);
}

// Compiling a generated project writes platformio.ini first and then calls pio exactly once with
// the zav environment. The artefacts are then found under .pio/build/zav. A clean success needs no
// pause.
TEST_F(PioTest, CompileWritesTheIniAndBuildsTheGeneratedProject) {
  install_fake_tools(sandbox.bench, {"pio"});
  fs::path project = generated_blink();
  auto compiled = pio_compile(project, "uno", record_pause);
  ASSERT_TRUE(compiled.ok());
  const StepRun& out = *compiled;
  EXPECT_EQ(out.code, 0) << out.output;
  EXPECT_TRUE(fs::exists(project / "platformio.ini"));
  auto calls = fake_calls(sandbox.bench, "pio");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (Args{"run", "-e", "zav", "-d", project.string()}));
  ArtefactMap artefacts = find_build_artefacts(project);
  EXPECT_EQ(artefacts["elf"], project / ".pio" / "build" / "zav" / "firmware.elf");
  EXPECT_EQ(artefacts["hex"], project / ".pio" / "build" / "zav" / "firmware.hex");
  EXPECT_TRUE(pauses.empty());
}

// With no PlatformIO anywhere, the error text rendered for MCP names platformio and points to zav
// install-deps.
TEST_F(PioTest, CompileWithoutPlatformioIsNotFound) {
  path_only(bin());
  auto compiled = pio_compile(generated_blink(), "uno", record_pause);
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(mcp::build_error_text(compiled.error()),
            "Executable not found: platformio not found — run `zav install-deps`");
}

// The first compile fails with a package error. The board uno maps to the atmelavr platform, which
// the second call uninstalls globally. One pause of 1.0 second is recorded, and the third call,
// the retried compile, succeeds.
TEST_F(PioTest, BrokenPackageIsRepairedBetweenAttempts) {
  install_fake_tools(sandbox.bench, {"pio"});
  sandbox.set_env(test::kFakeStandInBuilds, "1");
  test::set_fake_scenario(sandbox.bench,
                          R"({"pio.compile": [{"code": 1, "stderr": "Error: Tool-scons is not installed\n"}]})");
  auto compiled = pio_compile(generated_blink(), "uno", record_pause);
  ASSERT_TRUE(compiled.ok());
  EXPECT_EQ(compiled->code, 0);
  EXPECT_EQ(notices, "[zav] repairing PlatformIO package 'atmelavr'…\n");
  EXPECT_EQ(pauses, std::vector<double>{1.0});
  auto calls = fake_calls(sandbox.bench, "pio");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].args, (Args{"pkg", "uninstall", "--global", "--platform", "atmelavr"}));
}

TEST_F(PioTest, RepairDoesNothingWithoutAPackageFailureOrAKnownPlatform) {
  install_fake_tools(sandbox.bench, {"pio"});
  // Shadows the fixture's notices: here the sink receives bare lines with no newline added.
  std::vector<std::string> notices;
  NoticeSink sink = [&](const std::string& line) { notices.push_back(line); };
  // Repair needs both a package failure in the text and a board whose platform is known. A port
  // error or an unknown board leads to no notice and no call.
  repair_pio_package("could not open port /dev/ttyUSB0", "esp32dev", sink);
  repair_pio_package("PackageException: broken", "my_custom_board", sink);
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(fake_calls(sandbox.bench).empty());
  // "is not installed" counts as a package failure, and esp32dev maps to espressif32.
  repair_pio_package("platform espressif32 is not installed", "esp32dev", sink);
  EXPECT_EQ(notices, std::vector<std::string>{"[zav] repairing PlatformIO package 'espressif32'…"});
}

// The hook does nothing for the Arduino back end; the PlatformIO back end makes one pio call for
// the same input.
TEST_F(PioTest, RepairHookActsOnlyForThePlatformioBackEnd) {
  install_fake_tools(sandbox.bench, {"pio"});
  NoticeSink ignore = [](const std::string&) {};
  arduino_backend().after_transient_failure("PackageException", "esp32dev", ignore);
  EXPECT_TRUE(fake_calls(sandbox.bench).empty());
  pio_backend().after_transient_failure("PackageException", "esp32dev", ignore);
  EXPECT_EQ(fake_calls(sandbox.bench).size(), 1u);
}

TEST_F(PioTest, FlashTextsForEachOutcome) {
  install_fake_tools(sandbox.bench, {"pio"});
  sandbox.set_env(test::kFakeStandInBuilds, "1");
  fs::path project = generated_blink();
  // The port is a plain file under the root, so the path exists for the successful upload.
  fs::path port = sandbox.bench.root() / "ttyACM0";
  write_file(port, "");

  std::string ok = pio_flash(project, "uno", port.string(), record_pause);
  // The success answer starts with the OK line, followed by the compile output under a separator
  // and then the upload output under its own separator.
  EXPECT_EQ(ok.rfind("OK: flash complete\n--- compile ---\nProcessing zav", 0), 0u) << ok;
  EXPECT_NE(ok.find("\n--- upload ---\n"), std::string::npos);
  EXPECT_EQ(test::fake_uploads(sandbox.bench).size(), 1u);

  // A port path that does not exist makes the upload exit with 1, and the answer carries the
  // uploader's message.
  std::string missing_port = pio_flash(project, "uno", (sandbox.bench.root() / "ttyNONE").string(), record_pause);
  EXPECT_EQ(missing_port.rfind("ERROR: Upload failed (exit 1):\n", 0), 0u) << missing_port;
  EXPECT_NE(missing_port.find("can't open device"), std::string::npos);
  EXPECT_TRUE(pauses.empty());  // avrdude's message is not a transient one
}

// With both steps scripted to exit 0 and print nothing, the answer is only the OK line, and no
// --upload-port appears in the upload call.
TEST_F(PioTest, AnEmptyPortLeavesTheUploadPortToPlatformio) {
  install_fake_tools(sandbox.bench, {"pio"});
  test::set_fake_scenario(sandbox.bench, R"({"pio.compile": [{"code": 0}], "pio.upload": [{"code": 0}]})");
  EXPECT_EQ(pio_flash(generated_blink(), "uno", "", record_pause), "OK: flash complete");
  Args upload = fake_calls(sandbox.bench, "pio").back().args;
  EXPECT_EQ(std::find(upload.begin(), upload.end(), "--upload-port"), upload.end());
}

// Streamed preparation returns argument lists that start with the pio that was found, and it runs
// no tool. It still writes platformio.ini for the board, so a board name containing a newline is
// refused already at this point.
TEST_F(PioTest, StreamedStepsOnlyPrepareTheirRun) {
  install_fake_tools(sandbox.bench, {"pio"});
  fs::path project = generated_blink();
  auto compile = prepared(BuildStep::compile_for_upload, project, "esp32dev", "");
  auto upload = prepared(BuildStep::upload, project, "esp32dev", "/dev/ttyUSB0");
  ASSERT_TRUE(compile.ok());
  ASSERT_TRUE(upload.ok());
  EXPECT_EQ(*compile, (Args{(bin() / "pio").string(), "run", "-e", "zav", "-d", project.string()}));
  EXPECT_EQ(upload->back(), "/dev/ttyUSB0");
  EXPECT_TRUE(fake_calls(sandbox.bench).empty());
  EXPECT_NE(test::read_file(project / "platformio.ini").find("board = esp32dev"), std::string::npos);
  auto refused = prepared(BuildStep::compile_for_upload, project, "esp32dev\nplatform = evil", "");
  ASSERT_FALSE(refused.ok());
}

TEST_F(PioTest, ArtefactsFallBackToWhatTheBuildFolderHolds) {
  fs::path project = sandbox.bench.tmp() / "zav_pio" / "p";
  fs::path build = project / ".pio" / "build" / "zav";
  write_file(build / "deep" / "app.elf", "e");
  write_file(build / "partitions.bin", "p");
  ArtefactMap artefacts = find_build_artefacts(project);
  EXPECT_EQ(artefacts["elf"], build / "deep" / "app.elf");
  EXPECT_EQ(artefacts["partitions_bin"], build / "partitions.bin");
  EXPECT_EQ(artefacts["bin"], build / "partitions.bin");  // the ".bin" fallback takes any image
  EXPECT_EQ(artefacts.count("hex"), 0u);

  write_file(build / "x" / "app.merged.bin", "m");
  EXPECT_EQ(find_build_artefacts(project)["merged_bin"], build / "x" / "app.merged.bin");
  EXPECT_TRUE(find_build_artefacts(sandbox.bench.tmp() / "zav_pio" / "empty").empty());
}

// For a user project without a zav build, the first environment folder in name order is used, so
// a_env wins over b_env.
TEST_F(PioTest, UserProjectArtefactsComeFromItsFirstEnvironment) {
  fs::path project = sandbox.bench.root() / "mine";
  write_file(project / ".pio" / "build" / "b_env" / "firmware.elf", "b");
  write_file(project / ".pio" / "build" / "a_env" / "firmware.elf", "a");
  EXPECT_EQ(find_build_artefacts(project)["elf"], project / ".pio" / "build" / "a_env" / "firmware.elf");
  // Once a zav build folder exists it is used instead. It holds only a hex, so no elf key is
  // reported even though a_env has one.
  write_file(project / ".pio" / "build" / "zav" / "firmware.hex", "z");
  ArtefactMap artefacts = find_build_artefacts(project);
  EXPECT_EQ(artefacts["hex"], project / ".pio" / "build" / "zav" / "firmware.hex");
  EXPECT_EQ(artefacts.count("elf"), 0u);
}

}  // namespace
}  // namespace zav::tools
