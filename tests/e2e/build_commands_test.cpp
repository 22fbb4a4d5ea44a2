// compile, flash and clean through the real zav binary, with the fake build
// tools on PATH (the Uno is compiled for real with avr-gcc where the test is
// about compiling).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/build_backends.h"
#include "support/fake_tools.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {
namespace fs = std::filesystem;

// Splits on '\n' with getline, so a trailing newline adds no empty last element: "a\nb\n" gives
// {"a", "b"}, and empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Matches whole lines only, so text inside a longer line does not count; the tests use it where a
// line's position in the output can vary.
bool has_line(const std::string& text, const std::string& line) {
  auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test gets its own ZavBench with fake pio and arduino-cli installed. Auto-update and nudges
// are switched off through the environment, so stdout and stderr carry only the command's own
// output.
class BuildCommands : public ::testing::Test {
 protected:
  ZavBench bench;

  BuildCommands() {
    install_fake_tools(bench, {"pio", "arduino-cli"});
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
    bench.env["ZAV_NO_NUDGE"] = "1";
  }
  // Takes effect on the next bench.run, because zav reads the backend from the environment at
  // start-up.
  void use(const Backend& backend) { bench.env["ZAV_BUILD_BACKEND"] = backend.name; }
  fs::path sketch(const std::string& fixture) { return copy_sketch_fixture(bench, fixture); }
  fs::path port() { return fake_port_file(bench); }
  // Re-reads and parses the config file on every call, so it reflects the latest run. It fails if
  // the file is absent or not JSON, which is why some tests check that the file exists first.
  nlohmann::json config() { return nlohmann::json::parse(read_file(bench.config_file())); }
  // True while either temporary working folder is still under the bench's temp dir: zav_pio for
  // the platformio backend, or zav_sketch for a copied single-file sketch.
  bool leftovers() const {
    return fs::exists(bench.tmp() / "zav_pio") || fs::exists(bench.tmp() / "zav_sketch");
  }
};

// Each TEST_P on this fixture runs once for every Backend listed in the instantiation further
// down.
class BothBackends : public BuildCommands, public ::testing::WithParamInterface<Backend> {};

// Flashing, where the compile is only the way to an image: the fakes build stand-in images.
class FlashBothBackends : public BothBackends {
 protected:
  // Set in the constructor so the variable is already in the environment before the first run in
  // the test body.
  FlashBothBackends() { bench.env[kFakeStandInBuilds] = "1"; }
};

TEST_P(BothBackends, CompileReportsTheFirmwareAndRecordsIt) {
  const Backend& b = GetParam();
  use(b);
  fs::path blink = sketch("blink");
  ProcessResult r = bench.run({"compile", blink.string(), "--board", b.board});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The backend's output folder for this sketch; the expected output lines, the HEX check and the
  // recorded last build are all derived from it.
  fs::path build = b.build_folder(bench, blink);
  EXPECT_EQ(r.out, "Compile succeeded (" + b.board + ")\nelf:   " + (build / b.elf_name).string() +
                       "\nimage: " + (build / b.hex_name).string() + "\n");
  EXPECT_EQ(r.err, "");
  // Only the first character is checked: every Intel HEX record starts with ':'.
  EXPECT_EQ(read_file(build / b.hex_name).substr(0, 1), ":");  // a real Intel HEX image
  EXPECT_EQ(config()["last_build"]["path"], (build / b.elf_name).string());
  EXPECT_EQ(config()["last_build"]["kind"], "elf");
  // A value above 1,600,000,000 means built_at is a real Unix time in seconds, not zero or a small
  // relative count.
  EXPECT_GT(config()["last_build"]["built_at"].get<int64_t>(), 1'600'000'000);
}

TEST_P(BothBackends, CompileJsonIsTheIndentedResultObject) {
  const Backend& b = GetParam();
  use(b);
  fs::path blink = sketch("blink");
  ProcessResult r = bench.run({"compile", blink.string(), "--board", b.board, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind(prefix, 0) == 0 is a starts-with test. It pins the two-space indentation and that
  // "artifacts" comes first, with "elf" as the first key inside it.
  EXPECT_EQ(r.out.rfind("{\n  \"artifacts\": {\n    \"elf\": ", 0), 0u) << r.out;
  nlohmann::json result = nlohmann::json::parse(r.out);
  fs::path build = b.build_folder(bench, blink);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["fqbn"], b.board);
  EXPECT_EQ(result["elf"], (build / b.elf_name).string());
  EXPECT_EQ(result["image"], (build / b.hex_name).string());
  EXPECT_EQ(result["errors"], nlohmann::json::array());
  EXPECT_EQ(result["artifacts"].size(), 2u);
  std::vector<std::string> keys;
  // nlohmann::json's default object type keeps keys sorted, so comparing this list checks that the
  // keys are alphabetical and that no top-level key is missing or extra.
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"artifacts", "elf", "errors", "fqbn", "image", "ok", "output"}));
}

TEST_P(BothBackends, FailingCompileShowsTheCompilerErrorsAndEndsWithOne) {
  const Backend& b = GetParam();
  use(b);
  // Nudges are turned back on and made due on every command. If a failed compile still reached the
  // after-command hooks, a nudge count would be written to the config, and the file checks below
  // would catch it.
  bench.env.erase("ZAV_NO_NUDGE");
  bench.env["ZAV_NUDGE_EVERY"] = "1";  // a nudge would follow any command that reached the hooks
  ProcessResult r = bench.run({"compile", sketch("broken").string(), "--board", b.board});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> err = lines_of(r.err);
  ASSERT_GE(err.size(), 2u) << r.err;
  EXPECT_EQ(err[0], "Compile failed");
  // Every line after the "Compile failed" header must be a compiler diagnostic. It must contain
  // "error:" but must not start with "error: ", which is the form of zav's own summary line.
  for (size_t i = 1; i < err.size(); ++i) {
    EXPECT_NE(err[i].find("error:"), std::string::npos) << err[i];
    EXPECT_NE(err[i].rfind("error: ", 0), 0u) << "the command's own error line: " << err[i];
  }
  EXPECT_FALSE(fs::exists(bench.config_file()));  // no last build, and no nudge count either

  // The same failure with --json must still exit 1 and print a parseable object with ok false, at
  // least one error and a null elf.
  ProcessResult json = bench.run({"compile", sketch("broken").string(), "--board", b.board, "--json"});
  EXPECT_EQ(json.status, 1);
  nlohmann::json result = nlohmann::json::parse(json.out);
  EXPECT_EQ(result["ok"], false);
  EXPECT_FALSE(result["errors"].empty());
  EXPECT_TRUE(result["elf"].is_null());
  EXPECT_FALSE(fs::exists(bench.config_file()));
}

// An empty .ino defines neither setup nor loop. The compile therefore fails at link time, and the
// linker's exit-status line must appear in stderr.
TEST_P(BothBackends, EmptySketchFileFailsToLink) {
  const Backend& b = GetParam();
  use(b);
  fs::path folder = bench.root() / "work" / "blank";
  write_file(folder / "blank.ino", "");
  ProcessResult r = bench.run({"compile", folder.string(), "--board", b.board});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.err).at(0), "Compile failed");
  EXPECT_NE(r.err.find("error: ld returned 1 exit status"), std::string::npos) << r.err;
}

TEST_P(FlashBothBackends, FlashRetriesATransientUploadFailureWithANotice) {
  const Backend& b = GetParam();
  use(b);
  // Scenario steps are keyed by tool, and each backend uploads through a different tool.
  std::string step = b.name == "platformio" ? "pio.upload" : "arduino.upload";
  // The scenario holds a single failing response for the upload step. The test expects the retry
  // after it to succeed normally.
  set_fake_scenario(bench, R"({")" + step + R"(": [{"code": 1, "stderr": "Failed uploading: could not open port\n"}]})");
  fs::path blink = sketch("blink");
  ProcessResult r = bench.run({"flash", blink.string(), "--board", b.board, "--port", port().string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> out = lines_of(r.out);
  // The header, the blank line and "Compiling…" are indexed directly, so at least six lines must
  // exist before anything is indexed.
  ASSERT_GE(out.size(), 6u);
  // Checking the name prefix first gives a clearer failure when only the sketch name is wrong,
  // before the full header with the arrow and port is compared.
  EXPECT_EQ(out[0].substr(0, 9), "  blink  ");
  EXPECT_EQ(out[0], "  blink  →  " + b.board + " on " + port().string());
  EXPECT_EQ(out[1], "");
  EXPECT_EQ(out[2], "  Compiling…");
  EXPECT_TRUE(has_line(r.out, "    Failed uploading: could not open port"));
  // The first retry waits 2s and is numbered attempt 2 of 3.
  EXPECT_TRUE(has_line(r.out, "    [zav] transient failure (rc=1); retrying in 2s (attempt 2/3)…"));
  EXPECT_TRUE(has_line(r.out, "    avrdude done.  Thank you."));
  EXPECT_TRUE(has_line(r.out, "  ✓ Compile complete"));
  EXPECT_EQ(out.back(), "  ✓ Upload complete");
  // Every non-blank stdout line must start with two spaces. This includes the tool's relayed
  // output, which zav indents by four.
  for (const std::string& line : out)
    if (!line.empty() && line.rfind("  ", 0) != 0) ADD_FAILURE() << "not indented: " << line;
  EXPECT_EQ(r.err, "");
  std::vector<nlohmann::json> uploads = fake_uploads(bench);
  // fake_uploads lists only uploads that went through, so exactly one means the failed attempt
  // flashed nothing.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["image"], (b.build_folder(bench, blink) / b.hex_name).string());
  // A successful flash records the last build as the ELF, not the image that was uploaded.
  EXPECT_EQ(config()["last_build"]["path"], (b.build_folder(bench, blink) / b.elf_name).string());
}

TEST_P(FlashBothBackends, FlashWhoseUploadFailsEveryAttemptEndsWithTheUploadError) {
  const Backend& b = GetParam();
  use(b);
  std::string step = b.name == "platformio" ? "pio.upload" : "arduino.upload";
  std::string busy = R"({"code": 3, "stderr": "Failed uploading: could not open port\n"})";
  // Three identical failures with exit 3 cover all three attempts, so no upload call succeeds.
  set_fake_scenario(bench, R"({")" + step + R"(": [)" + busy + "," + busy + "," + busy + "]}");
  fs::path blink = sketch("blink");
  ProcessResult r = bench.run({"flash", blink.string(), "--board", b.board, "--port", port().string()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "error: Upload failed (exit 3)\n");
  EXPECT_TRUE(has_line(r.out, "    [zav] transient failure (rc=3); retrying in 2s (attempt 2/3)…")) << r.out;
  // The wait doubles between retries: 2s before attempt 2, then 4s before attempt 3.
  EXPECT_TRUE(has_line(r.out, "    [zav] transient failure (rc=3); retrying in 4s (attempt 3/3)…")) << r.out;
  EXPECT_FALSE(has_line(r.out, "  ✓ Upload complete"));
  std::string tool = b.name == "platformio" ? "pio" : "arduino-cli";
  size_t uploads = 0;
  // Counts the backend tool's calls that carry an "upload" argument. Exactly three means zav
  // stopped after the last allowed attempt.
  for (const FakeCall& call : fake_calls(bench, tool))
    if (std::find(call.args.begin(), call.args.end(), "upload") != call.args.end()) ++uploads;
  EXPECT_EQ(uploads, 3u);
  EXPECT_TRUE(fake_uploads(bench).empty());
  // Nothing was flashed, so nothing is recorded as the last build.
  EXPECT_TRUE(!fs::exists(bench.config_file()) || config()["last_build"].is_null()) << read_file(bench.config_file());
}

TEST_P(BothBackends, FlashStopsAtAFailedCompile) {
  const Backend& b = GetParam();
  use(b);
  ProcessResult r = bench.run({"flash", sketch("broken").string(), "--board", b.board, "--port", port().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Compile failed (exit 1)\n");
  EXPECT_EQ(r.out.find("✓"), std::string::npos);
  bool indented_error = false;
  // The compiler's errors are relayed on stdout, indented by four spaces; only the one-line
  // summary goes to stderr.
  for (const std::string& line : lines_of(r.out))
    if (line.rfind("    ", 0) == 0 && line.find("error:") != std::string::npos) indented_error = true;
  EXPECT_TRUE(indented_error) << r.out;
  EXPECT_TRUE(fake_uploads(bench).empty());
  // No call to any fake tool may carry "upload", whatever the backend.
  for (const FakeCall& call : fake_calls(bench))
    for (const std::string& arg : call.args) EXPECT_NE(arg, "upload");
}

TEST_P(FlashBothBackends, ManualResetWaitsForEnterBeforeUploading) {
  const Backend& b = GetParam();
  use(b);
  // The "\n" given as standard input is the Enter that the prompt waits for.
  ProcessResult r = bench.run({"flash", sketch("blink").string(), "--board", b.board, "--port", port().string(),
                               "--manual-reset"},
                              "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "\n  Hold the BOOT button on your board, then press Enter to start uploading…\n");
  // The prompt goes to stderr. On stdout, "Compile complete" is followed by blank lines and then
  // "Uploading…", so the upload starts only after the pause.
  EXPECT_NE(r.out.find("  ✓ Compile complete\n\n\n  Uploading…\n"), std::string::npos) << r.out;
  EXPECT_EQ(fake_uploads(bench).size(), 1u);

  // End of input counts as Enter.
  ProcessResult eof = bench.run({"flash", sketch("blink").string(), "--board", b.board, "--port", port().string(),
                                 "--manual-reset"});
  EXPECT_EQ(eof.status, 0) << eof.err;
  // The upload count accumulates across runs on the same bench, so the second run brings it to
  // two.
  EXPECT_EQ(fake_uploads(bench).size(), 2u);
}

// Each Backend's name becomes the suffix of the test name, for example
// BothBackends.CompileJsonIsTheIndentedResultObject/platformio.
INSTANTIATE_TEST_SUITE_P(Backends, BothBackends, ::testing::Values(kPlatformio, kArduinoCli),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Backends, FlashBothBackends, ::testing::Values(kPlatformio, kArduinoCli),
                         [](const auto& info) { return info.param.name; });

// Creates both temporary folders. Flashing a lone .ino with the arduino backend copies it into
// zav_sketch, and a platformio compile creates zav_pio. Clean must remove both and name each one,
// and a second clean must report that nothing is left.
TEST_F(BuildCommands, CleanRemovesBothTemporaryFoldersOnce) {
  bench.env[kFakeStandInBuilds] = "1";
  bench.env["ZAV_BUILD_BACKEND"] = "arduino";
  write_file(bench.root() / "work" / "sketch.ino", read_file(fixtures_dir() / "sketches" / "blink" / "blink.ino"));
  ProcessResult flash = bench.run({"flash", (bench.root() / "work" / "sketch.ino").string(), "--board",
                                   "arduino:avr:uno", "--port", port().string()});
  ASSERT_EQ(flash.status, 0) << flash.err;
  // A single file, not a folder, is what makes zav copy it into a temp sketch directory. The
  // header that follows then shows zav_sketch as the sketch name.
  EXPECT_EQ(lines_of(flash.out).at(0), "  Copying sketch.ino → temp sketch dir (multi-file sketches need a directory)");
  EXPECT_EQ(lines_of(flash.out).at(1), "  zav_sketch  →  arduino:avr:uno on " + port().string());
  bench.env["ZAV_BUILD_BACKEND"] = "platformio";
  ASSERT_EQ(bench.run({"compile", sketch("blink").string(), "--board", "uno"}).status, 0);

  ProcessResult first = bench.run({"clean"});
  EXPECT_EQ(first.status, 0);
  // Expects zav_sketch to be reported before zav_pio, each on its own "Removed" line.
  EXPECT_EQ(first.out, "Removed " + (bench.tmp() / "zav_sketch").string() + "\nRemoved " +
                           (bench.tmp() / "zav_pio").string() + "\n");
  EXPECT_FALSE(leftovers());
  ProcessResult second = bench.run({"clean"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "Nothing to clean.\n");
}

// One rejected command: its label names the test instance, and the backend is set through the
// environment.
struct BadInput {
  std::string label;
  std::string backend;
  std::vector<std::string> args;  // "{work}" stands for the work folder
  std::string error;              // the whole standard error, "{work}" likewise
};

// gtest calls this to print a parameter in failure messages; the label keeps them short and
// readable.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.label; }

class BadInputs : public BuildCommands, public ::testing::WithParamInterface<BadInput> {
 protected:
  // Replaces every occurrence of "{work}" (six characters) with the bench's absolute work folder.
  std::string expand(std::string text) {
    fs::path work = bench.root() / "work";
    for (size_t at; (at = text.find("{work}")) != std::string::npos;) text.replace(at, 6, work.string());
    return text;
  }
};

TEST_P(BadInputs, GiveTheirErrorAndLeaveNothingBehind) {
  const BadInput& c = GetParam();
  bench.env["ZAV_BUILD_BACKEND"] = c.backend;
  fs::path work = bench.root() / "work";
  // The same layout serves every case: an empty folder, a folder holding only a README, a .txt
  // file containing C code, and a valid blink sketch.
  fs::create_directories(work / "empty");
  write_file(work / "docs" / "README.md", "no sketch here\n");
  write_file(work / "notes.txt", "void setup() {}\n");
  write_file(work / "blink" / "blink.ino", "void setup() {}\nvoid loop() {}\n");
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(expand(arg));
  // Flash cases get a real fake port, so they fail for the input under test rather than for a
  // missing port.
  if (args[0] == "flash") {
    args.push_back("--port");
    args.push_back(port().string());
  }
  ProcessResult r = bench.run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, expand(c.error));
  // The refusal must come before any work: no temp folders, no build folder inside the sketch, and
  // no fake tool call.
  EXPECT_FALSE(leftovers());
  EXPECT_FALSE(fs::exists(work / "blink" / "build"));
  EXPECT_TRUE(fake_calls(bench).empty());
}

// The shared tail of every invalid-board message. The message quotes the board with \n and \r
// shown escaped, as the expected strings below show.
const std::string kRefusal =
    " — a board id or FQBN cannot hold line breaks, control characters, spaces, path separators or \"..\"\n";

// The same kind of bad input gives different messages depending on the backend and on whether the
// command is compile or flash, so each pairing is its own case.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputs,
    ::testing::Values(
        BadInput{"pio_missing_file", "platformio", {"compile", "{work}/missing.ino", "--board", "uno"},
                 "error: Not a sketch file: {work}/missing.ino\n"},
        BadInput{"cli_missing_file", "arduino", {"compile", "{work}/missing.ino", "--board", "arduino:avr:uno"},
                 "error: Not a sketch file or directory: {work}/missing.ino\n"},
        BadInput{"flash_missing_file", "platformio", {"flash", "{work}/missing.ino", "--board", "uno"},
                 "error: Path does not exist: {work}/missing.ino\n"},
        BadInput{"pio_folder_without_sketch", "platformio", {"compile", "{work}/docs", "--board", "uno"},
                 "error: No .ino/.cpp source found in {work}/docs\n"},
        BadInput{"pio_empty_folder", "platformio", {"flash", "{work}/empty", "--board", "uno"},
                 "error: No .ino/.cpp source found in {work}/empty\n"},
        BadInput{"cli_flash_folder_without_sketch", "arduino", {"flash", "{work}/docs", "--board", "arduino:avr:uno"},
                 "error: No .ino file found in {work}/docs\n"},
        BadInput{"cli_compile_txt", "arduino", {"compile", "{work}/notes.txt", "--board", "arduino:avr:uno"},
                 "error: Not a sketch file or directory: {work}/notes.txt\n"},
        BadInput{"cli_flash_txt", "arduino", {"flash", "{work}/notes.txt", "--board", "arduino:avr:uno"},
                 "error: Expected a .ino file or sketch directory, got: notes.txt\n"},
        BadInput{"pio_injected_board", "platformio", {"compile", "{work}/blink", "--board", "uno\n[env:evil]"},
                 "error: Invalid board \"uno\\n[env:evil]\"" + kRefusal},
        BadInput{"cli_board_escaping_build_folder", "arduino", {"compile", "{work}/blink", "--board", "../../x"},
                 "error: Invalid board \"../../x\"" + kRefusal},
        BadInput{"flash_injected_board", "platformio", {"flash", "{work}/blink", "--board", "uno\rbuild_flags = -x"},
                 "error: Invalid board \"uno\\rbuild_flags = -x\"" + kRefusal},
        BadInput{"cli_no_board", "arduino", {"compile", "{work}/blink"},
                 "error: No board — pass --board or run `zav init`\n"},
        BadInput{"flash_no_board", "arduino", {"flash", "{work}/blink"},
                 "error: Missing board (use --board or run zav init)\n"}),
    [](const auto& info) { return info.param.label; });

// A board taken from the config file is checked like one given with --board. The compile uses the
// platformio backend and board from the config because no --board is passed.
TEST_F(BuildCommands, InjectedBoardFromTheConfigurationIsRefusedToo) {
  write_file(bench.config_file(),
             R"({"version": "1", "default_device": {"port": "/dev/ttyACM0", "fqbn": null},
                 "build": {"backend": "platformio", "board": "uno\nextra_scripts = pre:evil.py"}})");
  ProcessResult r = bench.run({"compile", sketch("blink").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Invalid board \"uno\\nextra_scripts = pre:evil.py\"" + kRefusal);
  EXPECT_FALSE(leftovers());
}

// An explicit empty --port is treated as missing and is not replaced by the configured
// /dev/ttyACM0, so flash fails before compiling.
TEST_F(BuildCommands, EmptyPortIsNotReplacedByTheConfiguredOne) {
  write_file(bench.config_file(), R"({"version": "1", "default_device": {"port": "/dev/ttyACM0", "fqbn": "arduino:avr:uno"}})");
  ProcessResult r = bench.run({"flash", sketch("blink").string(), "--port", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Missing port (use --port or run zav init)\n");
}

// With neither --board nor --port, flash takes both from default_device. The default platformio
// backend shows the FQBN arduino:avr:uno as "uno" and writes "board = uno" into the generated
// platformio.ini.
TEST_F(BuildCommands, FlashUsesTheConfiguredDevice) {
  bench.env[kFakeStandInBuilds] = "1";
  fs::path p = port();
  write_file(bench.config_file(), R"({"version": "1", "default_device": {"port": ")" + p.string() +
                                      R"(", "fqbn": "arduino:avr:uno"}})");
  ProcessResult r = bench.run({"flash", sketch("blink").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).at(0), "  blink  →  uno on " + p.string());
  EXPECT_NE(read_file(bench.tmp() / "zav_pio" / "blink" / "platformio.ini").find("board = uno\n"), std::string::npos);
}

}  // namespace
}  // namespace zav::test
