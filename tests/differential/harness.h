#pragma once
// The pieces every case of the transcript uses: the run's shared context, a
// case's log with its counts, and the table row that names a case.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "differential/normaliser.h"

namespace zav::difftest {

// Fixed for the whole run.
struct RunContext {
  std::filesystem::path zav;      // the copy of the program under test
  std::filesystem::path run_dir;  // the harness's own private folder
  uint16_t dead_port = 0;         // bound and never listening: "nobody there"
  std::string dead_url() const { return "http://127.0.0.1:" + std::to_string(dead_port); }
};

struct Counts {
  int command_lines = 0;
  int mcp_requests = 0;  // JSON-RPC messages posted to /mcp
  int tool_calls = 0;    // of which tools/call
  int raw_requests = 0;  // other HTTP requests to the server's front
  Counts& operator+=(const Counts& o) {
    command_lines += o.command_lines;
    mcp_requests += o.mcp_requests;
    tool_calls += o.tool_calls;
    raw_requests += o.raw_requests;
    return *this;
  }
};

// Text as the transcript shows it: control bytes other than newline and tab
// made visible, every line behind a bar, and a note when the last line has no
// newline.
std::string visible(const std::string& text);
std::string bar_block(const std::string& text, const std::string& indent = "  ");
// A command line argument as a shell would need it quoted; long ones shortened.
std::string shell_word(const std::string& word);

// One case while it runs: what it prints, what it counted, and the texts of
// this run that its output is normalised for.
class CaseRun {
 public:
  explicit CaseRun(const RunContext& context);

  const RunContext& context() const { return context_; }
  Normaliser& normaliser() { return normaliser_; }
  Counts& counts() { return counts_; }

  void line(const std::string& text) { text_ += text + "\n"; }
  void raw(const std::string& text) { text_ += text; }
  // The case's text with this run's variable parts replaced.
  std::string finished_text() const { return normaliser_.apply(text_); }
  // Names the harness's own failures (a stand-in that did not start...): the
  // run then ends with a non-zero status whatever the transcripts say.
  void harness_error(const std::string& what);
  const std::vector<std::string>& harness_errors() const { return errors_; }

 private:
  const RunContext& context_;
  Normaliser normaliser_;
  Counts counts_;
  std::string text_;
  std::vector<std::string> errors_;
};

struct Case {
  std::string group;
  std::string title;
  std::function<void(CaseRun&)> body;
  // Takes seconds (a real compile, a server, a timed wait): started before
  // the quick ones so that the run ends sooner. Printing keeps the table's order.
  bool slow = false;
};

inline Case slow(Case c) {
  c.slow = true;
  return c;
}

// The table, in transcript order. The command-line tree is read from the
// program's own help before the table is built.
struct HelpTree;
std::vector<Case> cli_tree_cases(const HelpTree& tree);
std::vector<Case> offline_cases();
std::vector<Case> cloud_cases();
std::vector<Case> bench_cases();
std::vector<Case> upkeep_cases();
std::vector<Case> mcp_cases();

}  // namespace zav::difftest
