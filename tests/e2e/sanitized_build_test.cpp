// The sanitized build (cmake -DZAV_SANITIZE=ON): a finding ends the program
// that made it with a status of its own, even when its parent handed it none
// of the sanitizers' options, so that no test takes a finding in a child for
// the failure it expected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/sanitizer_options.h"
#include "support/process_runner.h"
#include "support/sanitized_build.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

#ifdef ZAV_SANITIZER_FINDING_PATH
constexpr const char* kFindingProgram = ZAV_SANITIZER_FINDING_PATH;
#else
constexpr const char* kFindingProgram = "";
#endif

constexpr const char* kPlainBuild = "a plain build has no sanitizers";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The value the runtime's list of settings (help=1) gives `flag`: its
// description runs on the next line and ends "(Current Value: V)".
std::string current_value(const std::string& listing, const std::string& flag) {
  const std::string head = "\t" + flag + "\n";
  size_t at = listing.find(head);
  if (at == std::string::npos) return "<not listed>";
  const size_t line_end = listing.find('\n', at + head.size());
  const std::string line = listing.substr(at + head.size(), line_end - at - head.size());
  const std::string marker = "(Current Value: ";
  at = line.rfind(marker);
  if (at == std::string::npos || !line.ends_with(")")) return "<no value>";
  return line.substr(at + marker.size(), line.size() - at - marker.size() - 1);
}

TEST(SanitizedBuild, AFindingEndsAChildWithAStatusOfItsOwn) {
  if (!kSanitizedBuild) GTEST_SKIP() << kPlainBuild;
  struct Case {
    const char* finding;
    int status;
    const char* report;  // empty: none
  } cases[] = {
      {"signed-overflow", kSanitizerFindingExitStatus, "runtime error: signed integer overflow"},
      {"heap-overflow", kSanitizerFindingExitStatus, "ERROR: AddressSanitizer: heap-buffer-overflow"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finding);
    ProcessOptions options;  // no environment at all: no ASAN_OPTIONS, no UBSAN_OPTIONS
    ProcessResult run = run_process({kFindingProgram, c.finding}, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (*c.report) {
      EXPECT_TRUE(has(run.err, c.report)) << run.err;
      EXPECT_TRUE(has(run.err, "\n    #0 ")) << "the report shows the stack:\n" << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
}

// Asked through the environment (help=1), the runtime lists its settings:
// the status of a finding is among them though the environment names none.
TEST(SanitizedBuild, EveryProgramCarriesTheStatusOfAFinding) {
  if (!kSanitizedBuild) GTEST_SKIP() << kPlainBuild;
  const std::vector<std::vector<std::string>> programs = {
      {zav_binary().string(), "--version"},
      {ZAV_NEXT_RELEASE_PATH, "--version"},
      {"/proc/self/exe", "--gtest_list_tests", "--gtest_filter=SanitizedBuild.*"},
      {kFindingProgram},
  };
  for (const auto& argv : programs) {
    SCOPED_TRACE(argv[0]);
    ProcessOptions options;
    options.env = {{"ASAN_OPTIONS", "help=1"}};
    ProcessResult run = run_process(argv, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(current_value(run.err, "exitcode"), std::to_string(kSanitizerFindingExitStatus)) << run.err;
  }
}

}  // namespace
}  // namespace zav::test
