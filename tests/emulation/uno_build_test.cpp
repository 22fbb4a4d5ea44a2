// Firmware built by `zav compile` runs on the emulated Uno and knows the board
// it was built for (ZAV_FQBN_TOKEN).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/emulated_uno.h"
#include "support/fake_tools.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {
namespace fs = std::filesystem;

// One way to build: the value given to ZAV_BUILD_BACKEND and the board name that backend takes.
struct UnoBuild {
  std::string backend;
  std::string board;
};

// gtest prints the parameter as its backend name.
void PrintTo(const UnoBuild& b, std::ostream* os) { *os << b.backend; }

class EmulatedUnoBuild : public ::testing::TestWithParam<UnoBuild> {};

TEST_P(EmulatedUnoBuild, CompiledFirmwareRunsAndNamesItsBoard) {
  ZavBench bench;
  bench.env["ZAV_NO_NUDGE"] = "1";
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  bench.env["ZAV_BUILD_BACKEND"] = GetParam().backend;
  // Both tools are installed as fakes, whichever backend the test uses.
  install_fake_tools(bench, {"pio", "arduino-cli"});
  fs::path sketch = bench.root() / "work" / "blink";
  fs::create_directories(sketch);
  fs::copy_file(fixtures_dir() / "sketches" / "blink" / "blink.ino", sketch / "blink.ino");

  ProcessResult compiled = bench.run({"compile", sketch.string(), "--board", GetParam().board, "--json"});
  ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
  // The ELF path is read from the "elf" field of compile's JSON output.
  fs::path elf = nlohmann::json::parse(compiled.out)["elf"].get<std::string>();

  EmulatedUno uno(elf, bench.tmp());
  ProcessResult r = bench.run({"monitor", "--port", uno.port().string(), "--timeout", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The firmware's first printed line must be the board name exactly as it was given to compile.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), GetParam().board) << r.out;
}

// Test names carry the backend name, platformio or arduino.
INSTANTIATE_TEST_SUITE_P(Backends, EmulatedUnoBuild,
                         ::testing::Values(UnoBuild{"platformio", "uno"}, UnoBuild{"arduino", "arduino:avr:uno"}),
                         [](const auto& info) { return info.param.backend; });

}  // namespace
}  // namespace zav::test
