#include "support/fake_tools.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace zav::test {
namespace fs = std::filesystem;

fs::path fake_dir(const ZavBench& bench) { return bench.root() / "fake"; }

std::optional<pid_t> running_fake_step(const ZavBench& bench, const std::string& step, std::chrono::seconds limit) {
  const fs::path pid_file = fake_dir(bench) / "state" / (step + ".pid");
  // Polls every 50 ms until `limit`; the pid file may exist before its pid is written, so an empty
  // file counts as not yet there.
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    if (fs::exists(pid_file, ec)) {
      std::string text = read_file(pid_file);
      if (!text.empty()) return static_cast<pid_t>(std::stol(text));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

void install_fake_tools_into(const fs::path& folder, const std::vector<std::string>& tools) {
  fs::path source = fixtures_dir() / "fake_tools";
  fs::create_directories(folder);
  // The shared faketool.py and the build recipe are copied as they are; only the named tools get
  // their permissions set below.
  fs::copy_file(source / "faketool.py", folder / "faketool.py", fs::copy_options::overwrite_existing);
  // The fakes build Uno firmware with the bench's shared recipe.
  fs::copy_file(fixtures_dir() / "avr" / "build_uno_sketch.sh", folder / "build_uno_sketch.sh",
                fs::copy_options::overwrite_existing);
  for (const auto& tool : tools) {
    fs::copy_file(source / tool, folder / tool, fs::copy_options::overwrite_existing);
    // The permissions are replaced, not added to, so each tool ends up as rwxr-x--- (0750).
    fs::permissions(folder / tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
}

void install_fake_tools(const ZavBench& bench, const std::vector<std::string>& tools) {
  install_fake_tools_into(bench.bin(), tools);
}

void set_fake_scenario(const ZavBench& bench, const std::string& scenario_json) {
  // Parsed first, so that a typo fails the test here and not inside a fake tool.
  write_file(fake_dir(bench) / "scenario.json", nlohmann::json::parse(scenario_json).dump(2));
}

std::vector<FakeCall> fake_calls(const ZavBench& bench) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A missing calls folder sets ec and yields no calls; it does not throw.
  for (const auto& entry : fs::directory_iterator(fake_dir(bench) / "calls", ec))
    files.push_back(entry.path());
  // Sorting by path gives call order only as far as the file names sort in that order.
  std::sort(files.begin(), files.end());
  std::vector<FakeCall> calls;
  for (const auto& file : files) {
    // at() throws when a record lacks tool, args or cwd.
    auto j = nlohmann::json::parse(read_file(file));
    calls.push_back({j.at("tool").get<std::string>(), j.at("args").get<std::vector<std::string>>(),
                     j.at("cwd").get<std::string>()});
  }
  return calls;
}

std::vector<FakeCall> fake_calls(const ZavBench& bench, const std::string& tool) {
  std::vector<FakeCall> all = fake_calls(bench);
  std::vector<FakeCall> mine;
  // copy_if keeps the calls in the sorted order.
  std::copy_if(all.begin(), all.end(), std::back_inserter(mine), [&](const FakeCall& c) { return c.tool == tool; });
  return mine;
}

std::vector<nlohmann::json> fake_uploads(const ZavBench& bench) {
  std::vector<nlohmann::json> uploads;
  std::istringstream lines(read_file(fake_dir(bench) / "uploads.log"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) uploads.push_back(nlohmann::json::parse(line));
  return uploads;
}

std::filesystem::path copy_sketch_fixture(const ZavBench& bench, const std::string& fixture) {
  std::filesystem::path folder = bench.root() / "work" / fixture;
  std::filesystem::create_directories(folder);
  // The fixture folder's contents go into work/<fixture>, overwriting any earlier copy.
  std::filesystem::copy(fixtures_dir() / "sketches" / fixture, folder,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  return folder;
}

std::filesystem::path fake_port_file(const ZavBench& bench) {
  std::filesystem::path p = bench.root() / "ttyACM0";
  // An empty regular file that stands in for the port's path.
  write_file(p, "");
  return p;
}

std::string broken_compile_scenario(const std::string& step) {
  // For step "compile" this gives {"compile":[{"code":1,"stderr":...}]}, an array holding a single
  // outcome for that step.
  return nlohmann::json{{step, nlohmann::json::array({{{"code", 1}, {"stderr", kBrokenSketchErrors}}})}}.dump();
}

}  // namespace zav::test
