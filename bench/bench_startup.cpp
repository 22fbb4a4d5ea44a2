// What one short command costs as a whole process, from exec to exit: `zav
// --version` and `zav connect` beside /bin/true, the floor of any process,
// measured in the same run with rounds interleaved so that drift in machine
// load hits all three alike. Wall time per run, and CPU (user + system) per
// run from the children's resource usage.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double wall_us = 0;
  double cpu_us = 0;
};

// Runs `argv` once with its output on the null device; adds its cost.
void run_once(const std::vector<std::string>& argv, Figures& total) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  double cpu_before = zav::bench::children_cpu_us();
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  total.wall_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  total.cpu_us += zav::bench::children_cpu_us() - cpu_before;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  if (runs <= 0) runs = 200;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  std::string zav = (self.parent_path() / "zav").string();
  // A private state folder, and no hooks: only the start-up and the command.
  char state[] = "/tmp/zav-bench-startup-XXXXXX";
  if (!::mkdtemp(state)) return 1;
  ::setenv("ZAV_CONFIG_DIR", state, 1);
  ::setenv("ZAV_NO_NUDGE", "1", 1);
  ::setenv("ZAV_NO_AUTO_UPDATE", "1", 1);

  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"/bin/true", {"/bin/true"}},
      {"zav --version", {zav, "--version"}},
      {"zav connect", {zav, "connect"}},
  };
  std::vector<Figures> totals(commands.size());
  for (int i = 0; i < 10; ++i)
    for (size_t c = 0; c < commands.size(); ++c) {
      Figures warm;
      run_once(commands[c].second, warm);
    }
  for (int i = 0; i < runs; ++i)
    for (size_t c = 0; c < commands.size(); ++c) run_once(commands[c].second, totals[c]);

  std::printf("%d runs each\n", runs);
  const Figures floor{totals[0].wall_us / runs, totals[0].cpu_us / runs};
  for (size_t c = 0; c < commands.size(); ++c) {
    double wall = totals[c].wall_us / runs, cpu = totals[c].cpu_us / runs;
    std::printf("%-15s wall %8.0f us (%.2fx floor)   cpu %8.0f us (%.2fx floor)\n", commands[c].first.c_str(), wall,
                wall / floor.wall_us, cpu, cpu / floor.cpu_us);
  }
  std::filesystem::remove_all(state);
  return 0;
}
