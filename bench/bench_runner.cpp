// Overhead of one captured tool run (`run_tool`: PATH lookup, pipes, two
// reader threads, timed wait) against a plain fork-exec-wait of the same
// program, measured side by side in the same run.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tools/run/runner.h"
#include "timing.h"

namespace {

using zav::bench::micros_per_call;


constexpr const char* kProgram = "/bin/true";

void plain_fork_exec_wait() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(kProgram, kProgram, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "baseline run failed\n");
    std::exit(1);
  }
}

void captured_run() {
  auto out = zav::tools::run_tool({kProgram}, 60);
  if (!out.success) {
    std::fprintf(stderr, "run_tool failed: %s\n", out.stderr.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  if (calls <= 0) calls = 200;
  // Warm up both paths (page cache, dynamic loader) before measuring.
  for (int i = 0; i < 10; ++i) {
    plain_fork_exec_wait();
    captured_run();
  }
  // Interleave rounds so that drift in machine load hits both alike.
  double baseline = 0, runner = 0;
  constexpr int kRounds = 4;
  for (int r = 0; r < kRounds; ++r) {
    baseline += micros_per_call(plain_fork_exec_wait, calls / kRounds);
    runner += micros_per_call(captured_run, calls / kRounds);
  }
  baseline /= kRounds;
  runner /= kRounds;
  std::printf("%s, %d calls each\n", kProgram, calls / kRounds * kRounds);
  std::printf("baseline fork-exec-wait: %8.1f us/call\n", baseline);
  std::printf("run_tool:                %8.1f us/call\n", runner);
  std::printf("overhead:                %8.1f us/call (ratio %.2fx)\n", runner - baseline, runner / baseline);
  return 0;
}
