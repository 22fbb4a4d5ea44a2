#pragma once
// A ZavBench for one case of the transcript: kept away from everything on the
// machine that could differ between runs (boards in /sys, servers on the
// usual port, the network), with each command line logged whole: its words,
// exit status, both output streams, the files it wrote and the build tools
// it called.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "differential/harness.h"
#include "support/zav_bench.h"

namespace zav::difftest {

// One command line's limit: a real compile on a machine whose cores are all
// busy takes minutes.
inline constexpr std::chrono::milliseconds kCommandLimit = test::kChildRunLimit;

using Words = std::vector<std::string>;

class Sandbox {
 public:
  // `name` is the placeholder for the sandbox's folder in the transcript.
  explicit Sandbox(CaseRun& run, const std::string& name = "ROOT");
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  CaseRun& run;
  test::ZavBench bench;

  void set_env(const std::string& name, const std::string& value) { bench.env[name] = value; }
  void unset_env(const std::string& name) { bench.env.erase(name); }
  void install_fakes(const std::vector<std::string>& tools);
  // config.json exactly as given.
  void write_config(const nlohmann::json& config);
  // A file inside the sandbox (a path relative to its folder).
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& content);
  // `words` with the placeholders filled in: "{root}…" a path in the sandbox,
  // "{nobody}" the URL that answers nobody, "{blink}", "{blink.ino}",
  // "{broken}" and "{failing}" sketches copied in, "{port}" a file standing
  // for a board's port.
  Words filled(const Words& words);

  // Runs zav and logs the command line and all it did.
  test::ProcessResult zav(const std::vector<std::string>& args, const std::string& stdin_text = "",
                          std::chrono::milliseconds limit = kCommandLimit);
  // Another copy of the program, run and logged the same way.
  test::ProcessResult zav_at(const std::filesystem::path& program, const std::vector<std::string>& args);
  // The same inside private user and network namespaces with only a loopback
  // interface: for commands that look at the machine's network or at the
  // fixed local server port.
  test::ProcessResult zav_in_private_network(const std::vector<std::string>& args);

  // A file that a background process goes on writing after a command ends:
  // left out of the files a command is shown to have written.
  void settle_later(const std::string& relative) { unsettled_.insert(relative); }

  // Runs after each command, before its files are looked at: waits for what
  // the command left running in the background.
  std::function<void()> after_command;

  // Logs the environment variables that differ from a new sandbox's.
  void log_env();
  // Logs what changed since the last command (files, tool calls) without
  // running anything: for changes a server child made.
  void log_changes();

 private:
  struct FileState {
    bool link = false;
    unsigned mode = 0;
    size_t size = 0;
    std::string content;  // the whole file when small enough to show, else empty
    size_t digest = 0;
  };
  using Snapshot = std::map<std::string, FileState>;

  test::ProcessResult run_logged(const std::vector<std::string>& argv, const std::vector<std::string>& shown,
                                 const std::string& note, const std::string& stdin_text,
                                 std::chrono::milliseconds limit);
  Snapshot snapshot() const;
  void log_file_changes(const Snapshot& before, const Snapshot& after);
  void log_tool_calls();

  std::map<std::string, std::string> base_env_;
  Snapshot last_;
  std::set<std::string> calls_seen_;
  std::set<std::string> unsettled_;
};

// The folders of the sandboxes that exist now, for ending what runs in them
// when the whole run passes its time limit.
std::vector<std::filesystem::path> live_sandboxes();

// A case title: the command line as typed, its placeholders unfilled.
std::string command_title(const Words& words);

// A case of one sandbox: `setup`, then each of `lines` filled in and run with
// the same standard input.
Case sandbox_case(const std::string& group, const std::string& title, std::vector<Words> lines,
                  std::function<void(Sandbox&)> setup, std::string stdin_text = "");

}  // namespace zav::difftest
