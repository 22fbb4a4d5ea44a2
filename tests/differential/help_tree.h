#pragma once
// The command-line tree as the program's own help shows it: every command and
// subcommand with its options, read from `zav --help` and `zav <words> --help`
// so that the transcript's rows follow the tree and no command is forgotten.

#include <string>
#include <vector>

#include "differential/harness.h"

namespace zav::difftest {

struct HelpOption {
  std::string long_name;   // "--port"
  char short_name = 0;     // 'w' for "-w, --watch"
  std::string value_name;  // "PORT"; empty for a flag
};

struct HelpCommand {
  std::vector<std::string> words;      // {"ota", "deploy"}
  bool needs_subcommand = false;       // its usage ends in <COMMAND>
  std::vector<std::string> arguments;  // "<FILE>", "[DEPLOYMENT_ID]"
  std::vector<HelpOption> options;     // without --help and --version
  std::vector<std::string> subcommands;
};

struct HelpTree {
  std::vector<HelpCommand> commands;  // depth first, in the help's order
  std::string error;                  // why the help could not be read
};

HelpTree read_help_tree(const RunContext& context);

}  // namespace zav::difftest
