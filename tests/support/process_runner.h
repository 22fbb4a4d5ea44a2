#pragma once
// Runs a program as a real child process for tests: chosen argv, environment,
// working directory and standard input; collects both output streams.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zav::test {

struct ProcessResult {
  std::string out;   // standard output
  std::string err;   // standard error
  int status = -1;   // exit status, or 128 + signal
  bool timed_out = false;
};

struct ProcessOptions {
  std::map<std::string, std::string> env;  // the whole environment of the child
  std::optional<std::filesystem::path> cwd;
  std::string stdin_text;
  std::chrono::milliseconds timeout{60000};
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

}  // namespace zav::test
