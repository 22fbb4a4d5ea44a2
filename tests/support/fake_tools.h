#pragma once
// The fake build tools of tests/fixtures/fake_tools on a ZavBench: copied into
// its bin folder, each call recorded under <root>/fake/calls, scripted outcomes
// read from <root>/fake/scenario.json.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/zav_bench.h"

namespace zav::test {

struct FakeCall {
  std::string tool;
  std::vector<std::string> args;
  std::string cwd;
};

// Set (to any value) in the environment of the fakes, this makes them build
// stand-in images for the Uno too instead of compiling it: for the tests that
// are not about compiling, where the real compiler only costs minutes on a
// busy machine. The images lie where a real build leaves them.
inline constexpr const char* kFakeStandInBuilds = "ZAV_FAKE_STAND_IN_BUILDS";

// Copies the named stand-ins ("pio", "arduino-cli", "python", ...) into the
// bench's bin folder.
void install_fake_tools(const ZavBench& bench, const std::vector<std::string>& tools);
// Copies them into any folder (for tests of the tool lookup outside PATH).
void install_fake_tools_into(const std::filesystem::path& folder, const std::vector<std::string>& tools);

// What avr-gcc says of the "broken" sketch fixture, for compile failures scripted
// without running the compiler: {"code": 1, "stderr": kBrokenSketchErrors}.
inline constexpr const char* kBrokenSketchErrors =
    "broken.ino: In function 'void setup()':\n"
    "broken.ino:3:1: error: expected primary-expression before '}' token\n"
    "    3 | }\n"
    "      | ^";
// The scenario JSON text that makes the first call of `step` fail so.
std::string broken_compile_scenario(const std::string& step);

// Scripted outcomes as JSON text, e.g. {"pio.upload": [{"code": 1, "stderr": "..."}]}.
void set_fake_scenario(const ZavBench& bench, const std::string& scenario_json);

// Every recorded call, in call order.
std::vector<FakeCall> fake_calls(const ZavBench& bench);
// The recorded calls of one tool.
std::vector<FakeCall> fake_calls(const ZavBench& bench, const std::string& tool);
// The uploads the fakes carried out (one JSON object per line of uploads.log).
std::vector<nlohmann::json> fake_uploads(const ZavBench& bench);

std::filesystem::path fake_dir(const ZavBench& bench);

// The process id of the scripted call of `step` once it is running (the
// scenario left it), within `limit`.
std::optional<pid_t> running_fake_step(const ZavBench& bench, const std::string& step, std::chrono::seconds limit);

// A copy of tests/fixtures/sketches/<fixture> at <root>/work/<fixture>.
std::filesystem::path copy_sketch_fixture(const ZavBench& bench, const std::string& fixture);
// A file standing in for a board's port: the fakes upload to any path that exists.
std::filesystem::path fake_port_file(const ZavBench& bench);

}  // namespace zav::test
