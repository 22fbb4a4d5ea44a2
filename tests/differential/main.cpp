// zav_transcript: runs a fixed table of command lines and a scripted MCP
// session against one build of zav and prints one deterministic transcript.
// Two builds are compared by diffing their transcripts (scripts/differential).
//
//   zav_transcript --zav PATH [--only REGEX] [--jobs N] [--time-limit SECONDS]
//
// Cases run side by side, each in sandboxes of its own, and are printed in the
// table's order. The exit status is 0 when every case ran as the harness
// meant it to (whatever zav answered), 1 when the harness itself failed
// somewhere, 2 for a usage error, 3 when the whole run passed its time limit.

#include <re2/re2.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "differential/harness.h"
#include "differential/help_tree.h"
#include "differential/sandbox.h"
#include "support/emulated_stm32.h"
#include "support/init_bench.h"
#include "support/zav_bench.h"

namespace zav::difftest {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path zav;
  std::string only;
  int jobs = 4;
  int time_limit_s = 600;
};

int usage(const std::string& why) {
  std::cerr << "zav_transcript: " << why
            << "\nusage: zav_transcript --zav PATH [--only REGEX] [--jobs N] [--time-limit SECONDS]\n";
  return 2;
}

std::optional<Options> parse(int argc, char** argv, std::string& why) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (a == "--zav" && (v = value())) {
      o.zav = *v;
    } else if (a == "--only" && (v = value())) {
      o.only = *v;
    } else if (a == "--jobs" && (v = value())) {
      o.jobs = std::atoi(v->c_str());
    } else if (a == "--time-limit" && (v = value())) {
      o.time_limit_s = std::atoi(v->c_str());
    } else {
      why = "unknown or incomplete option '" + a + "'";
      return std::nullopt;
    }
  }
  if (o.zav.empty())
    why = "--zav is required";
  else if (!fs::is_regular_file(o.zav))
    why = "no program at " + o.zav.string();
  else if (o.jobs < 1 || o.jobs > 16)
    why = "--jobs takes 1 to 16";
  else if (o.time_limit_s < 1)
    why = "--time-limit takes a positive number of seconds";
  if (!why.empty()) return std::nullopt;
  return o;
}

struct Outcome {
  std::string text;
  Counts counts;
  std::vector<std::string> errors;
  bool done = false;
  double seconds = 0;
};

// Runs the cases on `jobs` threads; the caller prints them in order as they end.
class Pool {
 public:
  Pool(const std::vector<Case>& cases, const RunContext& context, int jobs)
      : cases_(cases), context_(context), outcomes_(cases.size()) {
    for (bool slow : {true, false})
      for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].slow == slow) order_.push_back(i);
    for (int i = 0; i < jobs; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Pool() {
    for (auto& t : threads_) t.join();
  }

  // The outcome of case `i` once it has run, or nothing when `deadline` came first.
  std::optional<Outcome> wait(size_t i, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!done_cv_.wait_until(lock, deadline, [&] { return outcomes_[i].done; })) return std::nullopt;
    return outcomes_[i];
  }

 private:
  void work() {
    for (size_t n = next_++; n < order_.size(); n = next_++) {
      const size_t i = order_[n];
      CaseRun run(context_);
      auto began = Clock::now();
      try {
        cases_[i].body(run);
      } catch (const std::exception& e) {
        run.harness_error(std::string("the case stopped: ") + e.what());
      }
      Outcome o{run.finished_text(), run.counts(), run.harness_errors(), true,
                std::chrono::duration<double>(Clock::now() - began).count()};
      std::lock_guard lock(mutex_);
      outcomes_[i] = std::move(o);
      done_cv_.notify_all();
    }
  }

  const std::vector<Case>& cases_;
  const RunContext& context_;
  std::vector<Outcome> outcomes_;
  std::vector<size_t> order_;  // slow cases first
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable done_cv_;
  std::vector<std::thread> threads_;
};

std::vector<Case> all_cases(const HelpTree& tree) {
  std::vector<Case> cases;
  for (auto part : {cli_tree_cases(tree), offline_cases(), cloud_cases(), bench_cases(), upkeep_cases(), mcp_cases()})
    cases.insert(cases.end(), part.begin(), part.end());
  return cases;
}

int run(const Options& options) {
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::seconds(options.time_limit_s);
  // The program is copied in under the name "zav": its help shows the name it
  // was started by, and where it lies decides its install channel.
  test::TempDir run_dir;
  RunContext context;
  context.run_dir = run_dir.path();
  context.zav = run_dir.path() / "zav";
  fs::copy_file(options.zav, context.zav);
  fs::permissions(context.zav, fs::perms::owner_all);
  test::use_zav_binary(context.zav);
  // The servers the cases start work in the harness's own folder, so that
  // where the harness was started from shows nowhere.
  fs::current_path(context.run_dir);
  uint16_t dead = 0;
  std::unique_ptr<test::UnansweredPort> nobody;
  for (int tries = 0; tries < 20 && !nobody; ++tries) {
    dead = static_cast<uint16_t>(test::free_loopback_port());
    nobody = std::make_unique<test::UnansweredPort>(dead);
    if (!nobody->bound()) nobody.reset();
  }
  if (!nobody) {
    std::cerr << "zav_transcript: could not hold a loopback port\n";
    return 1;
  }
  context.dead_port = dead;

  HelpTree tree = read_help_tree(context);
  std::vector<Case> cases;
  std::optional<RE2> only;
  if (!options.only.empty()) only.emplace(options.only);
  for (Case& c : all_cases(tree))
    if (!only || RE2::PartialMatch(c.group + ": " + c.title, *only)) cases.push_back(std::move(c));

  std::cout << "zav differential transcript\n"
            << "  every command line runs in a sandbox of its own (HOME, TMPDIR, ZAV_CONFIG_DIR, PATH led by its\n"
            << "  bin folder), with ZAV_NO_AUTO_UPDATE=1, ZAV_NO_NUDGE=1, an empty ZAV_SYSFS_ROOT and every\n"
            << "  server URL on a loopback port that answers nobody, unless its lines say otherwise (env:).\n\n";
  Counts total;
  bool harness_failed = false;
  std::vector<std::pair<double, std::string>> slowest;
  Pool pool(cases, context, options.jobs);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::optional<Outcome> o = pool.wait(i, deadline);
    if (!o) {
      std::cout << std::flush;
      std::cerr << "zav_transcript: the run passed its time limit of " << options.time_limit_s << " s while case '"
                << cases[i].title << "' was running\n";
      // What the cases started (servers and build tools included) is ended by
      // its id, found by the folders it runs from; the cases' threads are left.
      std::vector<fs::path> folders = live_sandboxes();
      folders.push_back(context.run_dir);
      for (const fs::path& folder : folders) {
        for (int pid : test::processes_mentioning(folder.string())) ::kill(pid, SIGKILL);
        std::error_code ec;
        fs::remove_all(folder, ec);
      }
      std::_Exit(3);
    }
    std::cout << "=== " << cases[i].group << ": " << cases[i].title << "\n" << o->text << "\n";
    total += o->counts;
    slowest.emplace_back(o->seconds, cases[i].group + ": " + cases[i].title);
    for (const auto& e : o->errors) {
      harness_failed = true;
      std::cerr << "zav_transcript: " << cases[i].group << ": " << cases[i].title << ": " << e << "\n";
    }
  }
  std::cout << "=== totals\n"
            << "cases: " << cases.size() << "\n"
            << "command lines: " << total.command_lines << "\n"
            << "MCP requests: " << total.mcp_requests << " (tool calls: " << total.tool_calls << ")\n"
            << "raw HTTP requests: " << total.raw_requests << "\n"
            << std::flush;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  std::cerr << "zav_transcript: " << cases.size() << " cases in " << seconds << " s; the slowest:\n";
  std::sort(slowest.rbegin(), slowest.rend());
  for (size_t i = 0; i < slowest.size() && i < 8; ++i)
    std::cerr << "  " << static_cast<int>(slowest[i].first * 10) / 10.0 << " s  " << slowest[i].second << "\n";
  return harness_failed ? 1 : 0;
}

}  // namespace
}  // namespace zav::difftest

int main(int argc, char** argv) {
  std::string why;
  auto options = zav::difftest::parse(argc, argv, why);
  if (!options) return zav::difftest::usage(why);
  return zav::difftest::run(*options);
}
