#pragma once
// Runs a program as a real child process for tests: chosen argv, environment,
// working directory and standard input; collects both output streams.

#include <sys/types.h>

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

// How long a test lets one child run before it kills it and fails. A real
// build on a machine whose cores are all busy can take minutes, so the limit
// sits just under the test runner's own per-test limit (300 s): a hung child
// still fails its test with its output, rather than the runner's kill.
inline constexpr std::chrono::milliseconds kChildRunLimit{240000};

// A user the child runs as, with no supplementary groups: for what the
// system refuses an ordinary user and never root, which the tests run as.
struct ChildUser {
  uid_t uid;
  gid_t gid;
};

struct ProcessOptions {
  std::map<std::string, std::string> env;  // the whole environment of the child
  std::optional<std::filesystem::path> cwd;
  std::string stdin_text;
  std::chrono::milliseconds timeout = kChildRunLimit;
  // Switched to before the program starts; a switch the system refuses ends
  // the child with kUserSwitchRefused.
  std::optional<ChildUser> user;
};

inline constexpr int kUserSwitchRefused = 125;

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

}  // namespace zav::test
