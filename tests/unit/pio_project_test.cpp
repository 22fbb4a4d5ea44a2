/*
 * Checks how PlatformIO projects are generated from source text, a sketch file or a sketch folder,
 * and how platformio.ini is written into them. Generated projects land in an area under the
 * sandbox's temporary folder, and user inputs are written under a separate work folder. The
 * PioProjectTest fixture wraps generate_pio_project in two helpers: generated() expects success
 * and returns the project folder, and refusal() expects failure and returns its text. Two
 * parameterized suites compare written ini files with golden fixtures and check which copied .cpp
 * file gets the Arduino include. The remaining tests cover rewriting, refusals, naming,
 * regeneration, detecting the generated area, collecting sources and the extension predicates.
 */
#include "tools/build/pio_project.h"

#include <gtest/gtest.h>

#include "support/tool_sandbox.h"

namespace zav::tools {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class PioProjectTest : public ::testing::Test {
 protected:
  // Each test gets its own sandbox, so the area and the work folder start out absent.
  test::ToolSandbox sandbox;
  // The tests expect generated projects here: area()/sketch for plain code and area()/<stem> for a
  // named sketch or folder.
  fs::path area() const { return sandbox.bench.tmp() / "zav_pio"; }
  // Inputs on the user's side, outside the area; the folder exists only once a test writes into
  // it.
  fs::path work() const { return sandbox.bench.root() / "work"; }

  // A failure is recorded as nonfatal and an empty path is returned, so the test goes on and its
  // later checks fail on that path instead of dereferencing an error.
  fs::path generated(const std::optional<std::string>& code, const std::optional<fs::path>& sketch) {
    auto result = generate_pio_project(code, sketch);
    if (!result) {
      ADD_FAILURE() << result.error().to_string();
      return {};
    }
    return *result;
  }
  // The marker "(no error)" makes a success show up as a mismatch against the expected message
  // rather than as a read of an absent error.
  std::string refusal(const std::optional<std::string>& code, const std::optional<fs::path>& sketch) {
    auto result = generate_pio_project(code, sketch);
    if (result) return "(no error)";
    return result.error().to_string();
  }
};

// sketch_fixture is a folder under fixtures/sketches, board is passed to write_platformio_ini, and
// golden is the expected file under fixtures/platformio.
struct IniCase {
  std::string sketch_fixture;
  std::string board;
  std::string golden;
};

// gtest calls this to print a parameter in failure output; the board alone tells the cases apart.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.board; }

class PlatformioIniGolden : public PioProjectTest, public ::testing::WithParamInterface<IniCase> {};

TEST_P(PlatformioIniGolden, GeneratedProjectGetsTheExactText) {
  const IniCase& c = GetParam();
  fs::path project = generated(std::nullopt, test::fixtures_dir() / "sketches" / c.sketch_fixture);
  // On success the result holds the path of the file it wrote, which must be
  // project/platformio.ini.
  auto written = write_platformio_ini(project, c.board);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ((*written), project / "platformio.ini");
  EXPECT_EQ(read_file(project / "platformio.ini"), read_file(test::fixtures_dir() / "platformio" / c.golden));
}

// The third case shows that an unrecognised board name still gets an ini, compared byte for byte
// with its own golden file.
INSTANTIATE_TEST_SUITE_P(Boards, PlatformioIniGolden,
                         ::testing::Values(IniCase{"mqtt_client", "esp32dev", "esp32dev_pubsubclient.ini"},
                                           IniCase{"blink", "uno", "uno.ini"},
                                           IniCase{"blink", "my_custom_board", "unknown_board.ini"}));

// The second write replaces the first completely: the file equals uno.ini, with nothing of the
// esp32dev text left.
TEST_F(PioProjectTest, RewritesTheGeneratedIniForANewBoard) {
  fs::path project = generated(std::nullopt, test::fixtures_dir() / "sketches" / "blink");
  ASSERT_TRUE(write_platformio_ini(project, "esp32dev").ok());
  ASSERT_TRUE(write_platformio_ini(project, "uno").ok());
  EXPECT_EQ(read_file(project / "platformio.ini"), read_file(test::fixtures_dir() / "platformio" / "uno.ini"));
}

TEST_F(PioProjectTest, RefusesABoardTextThatWouldAddLinesAndWritesNothing) {
  fs::path project = generated("void setup(){}\nvoid loop(){}\n", std::nullopt);
  // The newlines would add a new [env:other] section and an extra_scripts option. The call must
  // fail with a Message error and leave no platformio.ini at all, not even a partial one.
  auto written = write_platformio_ini(project, "esp32dev\n[env:other]\nextra_scripts = pre:evil.py");
  ASSERT_TRUE(!written.ok());
  EXPECT_EQ(written.error().kind(), ToolError::Kind::Message);
  EXPECT_FALSE(fs::exists(project / "platformio.ini"));
}

// A folder outside the area that already has its own platformio.ini keeps it unchanged, although
// the write reports success.
TEST_F(PioProjectTest, KeepsTheIniOfAUserProjectOutsideTheArea) {
  write_file(work() / "mine" / "platformio.ini", "[env:custom]\nboard = x\n");
  write_file(work() / "mine" / "src" / "main.cpp", "int main() {}\n");
  auto written = write_platformio_ini(work() / "mine", "uno");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(read_file(work() / "mine" / "platformio.ini"), "[env:custom]\nboard = x\n");

  // A folder outside the area without an ini gets the generated one.
  write_file(work() / "bare" / "src" / "main.cpp", "int main() {}\n");
  ASSERT_TRUE(write_platformio_ini(work() / "bare", "uno").ok());
  EXPECT_EQ(read_file(work() / "bare" / "platformio.ini"), read_file(test::fixtures_dir() / "platformio" / "uno.ini"));
}

// Code given without a sketch names the project sketch, and the include line is prepended to the
// text.
TEST_F(PioProjectTest, SourceTextBecomesMainCppWithTheArduinoInclude) {
  fs::path project = generated("void setup() {}\nvoid loop() {}\n", std::nullopt);
  EXPECT_EQ(project, area() / "sketch");
  EXPECT_EQ(read_file(project / "src" / "main.cpp"), "#include <Arduino.h>\nvoid setup() {}\nvoid loop() {}\n");

  // The text contains Arduino.h, here only inside a comment, and the test expects nothing to be
  // prepended.
  std::string mentions = "// no Arduino.h needed here\nint x;\n";
  // The same unnamed project folder area()/sketch is reused, so project still points at the
  // regenerated main.cpp.
  generated(mentions, std::nullopt);
  EXPECT_EQ(read_file(project / "src" / "main.cpp"), mentions);
}

TEST_F(PioProjectTest, SketchFileNamesTheProjectAndBecomesMainCpp) {
  write_file(work() / "Blink.ino", "void setup() {}\nvoid loop() {}\n");
  fs::path project = generated(std::nullopt, work() / "Blink.ino");
  EXPECT_EQ(project, area() / "Blink");
  EXPECT_EQ(read_file(project / "src" / "main.cpp"), "#include <Arduino.h>\nvoid setup() {}\nvoid loop() {}\n");
}

// When both are given, the code text supplies main.cpp and the sketch file only supplies the
// project name.
TEST_F(PioProjectTest, CodeWinsOverTheSketchFileButTheFileNamesTheProject) {
  write_file(work() / "Blink.ino", "from the file\n");
  fs::path project = generated("from the code\n", work() / "Blink.ino");
  EXPECT_EQ(project, area() / "Blink");
  EXPECT_EQ(read_file(project / "src" / "main.cpp"), "#include <Arduino.h>\nfrom the code\n");
}

TEST_F(PioProjectTest, SketchFolderSourcesAreCopiedUnderTheirOwnNames) {
  write_file(work() / "Blink" / "Blink.ino", "void setup() {}\nvoid loop() {}\n");
  write_file(work() / "Blink" / "wifi.cpp", "int wifi;\n");
  write_file(work() / "Blink" / "README.md", "docs\n");
  fs::path project = generated(std::nullopt, work() / "Blink");
  EXPECT_EQ(project, area() / "Blink");
  EXPECT_EQ(read_file(project / "src" / "Blink.ino"), "void setup() {}\nvoid loop() {}\n");
  EXPECT_EQ(read_file(project / "src" / "wifi.cpp"), "int wifi;\n");
  EXPECT_FALSE(fs::exists(project / "src" / "README.md"));
  EXPECT_FALSE(fs::exists(project / "src" / "main.cpp"));
}

// files are the .cpp names written into the sketch folder; main_file is the only one expected to
// get the include.
struct MainFileCase {
  std::vector<std::string> files;
  std::string main_file;
};

void PrintTo(const MainFileCase& c, std::ostream* os) { *os << c.main_file; }

class CppMainFile : public PioProjectTest, public ::testing::WithParamInterface<MainFileCase> {};

TEST_P(CppMainFile, OnlyTheMainFileGetsTheInclude) {
  // Each file holds "int <first letter>;", which never mentions Arduino.h, so any include found in
  // a copy was added during generation.
  for (const auto& name : GetParam().files) write_file(work() / "Blink" / name, "int " + name.substr(0, 1) + ";\n");
  fs::path project = generated(std::nullopt, work() / "Blink");
  for (const auto& name : GetParam().files) {
    std::string text = read_file(project / "src" / name);
    // rfind starting at position 0 only matches at the very start, so this is a prefix test.
    bool has_include = text.rfind("#include <Arduino.h>\n", 0) == 0;
    EXPECT_EQ(has_include, name == GetParam().main_file) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, CppMainFile,
                         ::testing::Values(MainFileCase{{"Blink.cpp", "util.cpp"}, "Blink.cpp"},
                                           MainFileCase{{"util.cpp", "main.cpp"}, "main.cpp"},
                                           MainFileCase{{"b.cpp", "a.cpp"}, "a.cpp"}));

// Two folders both named Blink regenerate the same project. old.cpp from the first folder must be
// gone. When util.h exists both at the top and in src/, the src/ copy ends up in the project.
TEST_F(PioProjectTest, RegenerationDropsSourcesOfTheEarlierSketchAndSrcWins) {
  write_file(work() / "one" / "Blink" / "Blink.ino", "first\n");
  write_file(work() / "one" / "Blink" / "old.cpp", "old\n");
  generated(std::nullopt, work() / "one" / "Blink");
  write_file(work() / "two" / "Blink" / "Blink.ino", "second\n");
  write_file(work() / "two" / "Blink" / "util.h", "top\n");
  write_file(work() / "two" / "Blink" / "src" / "util.h", "nested\n");
  fs::path project = generated(std::nullopt, work() / "two" / "Blink");
  EXPECT_FALSE(fs::exists(project / "src" / "old.cpp"));
  EXPECT_EQ(read_file(project / "src" / "Blink.ino"), "second\n");
  EXPECT_EQ(read_file(project / "src" / "util.h"), "nested\n");
}

// A folder with its own platformio.ini is returned as it is. The code argument is ignored and the
// area is never created.
TEST_F(PioProjectTest, AFolderThatIsAProjectIsUsedAsItStands) {
  write_file(work() / "mine" / "platformio.ini", "[env:x]\n");
  fs::path project = generated("ignored", work() / "mine");
  EXPECT_EQ(project, work() / "mine");
  EXPECT_FALSE(fs::exists(area()));
}

// The exact message for each refusal: a missing file, a folder with no source files, an empty
// folder, and neither input given. None of them leaves the area behind.
TEST_F(PioProjectTest, RefusedInputLeavesNoProjectBehind) {
  fs::create_directories(work() / "empty");
  write_file(work() / "docs" / "README.md", "nothing to build\n");
  EXPECT_EQ(refusal(std::nullopt, work() / "missing.ino"), "Not a sketch file: " + (work() / "missing.ino").string());
  EXPECT_EQ(refusal(std::nullopt, work() / "docs"), "No .ino/.cpp source found in " + (work() / "docs").string());
  EXPECT_EQ(refusal(std::nullopt, work() / "empty"), "No .ino/.cpp source found in " + (work() / "empty").string());
  EXPECT_EQ(refusal(std::nullopt, std::nullopt), "provide either code or a .ino/.cpp file / sketch folder");
  EXPECT_FALSE(fs::exists(area()));
}

// std::filesystem gives the stem ".." for "...", which as a folder name would point at the area's
// parent; the expected result is the fallback name sketch.
TEST_F(PioProjectTest, ASketchNameMadeOfDotsStaysInsideTheArea) {
  write_file(work() / "...", "void setup() {}\n");
  fs::path project = generated(std::nullopt, work() / "...");
  EXPECT_EQ(project, area() / "sketch");
}

// The area itself and folders inside it count as generated. A sibling whose name only begins with
// the area's name (zav_pio2) does not count, nor does a folder that does not exist yet.
TEST_F(PioProjectTest, TellsTheGeneratedAreaFromOtherFolders) {
  fs::create_directories(area() / "Blink");
  EXPECT_TRUE(is_generated_pio_project(area()));
  EXPECT_TRUE(is_generated_pio_project(area() / "Blink"));
  EXPECT_FALSE(is_generated_pio_project(sandbox.bench.tmp() / "zav_pio2" / "Blink"));
  EXPECT_FALSE(is_generated_pio_project(work()));
  fs::create_directories(work());
  // A symlink outside the area that points into it counts, so the check works on the resolved
  // target.
  fs::create_directory_symlink(area() / "Blink", work() / "link");
  EXPECT_TRUE(is_generated_pio_project(work() / "link"));
}

// Only files with a source extension under src are joined, in path order (a.h before b.cpp), with
// a newline between them and none at the end. notes.txt is skipped, bad.c with its two raw bytes
// is also left out, and a project with no src gives the empty string.
TEST_F(PioProjectTest, CollectsSourcesInPathOrder) {
  write_file(work() / "p" / "src" / "b.cpp", "B");
  write_file(work() / "p" / "src" / "a.h", "A");
  write_file(work() / "p" / "src" / "notes.txt", "T");
  write_file(work() / "p" / "src" / "bad.c", std::string("\xff\xfe", 2));
  EXPECT_EQ(collect_project_sources(work() / "p"), "A\nB");
  EXPECT_EQ(collect_project_sources(work() / "none"), "");
}

// Extensions are matched without regard to case. A name that is only an extension, an empty
// extension or a longer one such as .inox does not count. is_cpp_source_file accepts .cpp, .cc,
// .cxx and .c but not headers or sketches.
TEST(PioProjectFiles, SourceExtensions) {
  for (const char* yes : {"a.h", "a.C", "a.cc", "a.HH", "a.ino", "a.pde", "a.cpp", "a.cxx", "a.hpp", "x.y.Ino"})
    EXPECT_TRUE(has_source_extension(yes)) << yes;
  for (const char* no : {"a", ".ino", "a.txt", "a.", "a.inox", "Makefile"}) EXPECT_FALSE(has_source_extension(no)) << no;
  for (const char* yes : {"a.cpp", "A.CC", "a.cxx", "a.c"}) EXPECT_TRUE(is_cpp_source_file(yes)) << yes;
  for (const char* no : {"a.h", "a.ino", "a.hpp", "cpp"}) EXPECT_FALSE(is_cpp_source_file(no)) << no;
}

// Quotes count as an existing include. A lowercase mention does not, so the match is
// case-sensitive. Empty input becomes just the include line.
TEST(PioProjectFiles, ArduinoIncludeIsAddedOnlyWhenMissing) {
  EXPECT_EQ(ensure_arduino_include("int x;\n"), "#include <Arduino.h>\nint x;\n");
  EXPECT_EQ(ensure_arduino_include(""), "#include <Arduino.h>\n");
  EXPECT_EQ(ensure_arduino_include("#include \"Arduino.h\"\n"), "#include \"Arduino.h\"\n");
  EXPECT_EQ(ensure_arduino_include("// arduino.h\n"), "#include <Arduino.h>\n// arduino.h\n");
}

}  // namespace
}  // namespace zav::tools
