#pragma once
// What the parser found on the command line, before it becomes a record: the
// chosen command, the values of its arguments by id, and its chosen subcommand.

#include <map>
#include <string>
#include <vector>

namespace zav {

struct Matches {
  std::string name;
  // Argument id -> its values in command-line order: the word(s) given, the
  // stored default when absent, or "true" for a flag that was given. An
  // argument with neither has no entry.
  std::map<std::string, std::vector<std::string>> values;
  std::vector<Matches> subcommand;  // the chosen subcommand; empty when none

  const Matches* chosen() const { return subcommand.empty() ? nullptr : &subcommand.front(); }
};

// A parse that ends the process before any command runs: help and version
// (standard output, 0), usage errors and bare commands (standard error, 2).
struct ParserExit {
  int code = 0;
  std::string out;
  std::string err;
};

}  // namespace zav
