#pragma once
// The command-line tree as the parser and the help read it: every command with
// its about text, its arguments (id, long name, value name, type, default,
// help) and its subcommands, in definition order. It is produced from the
// typed declarations of cli_command.h, never written by hand.

#include <optional>
#include <string>
#include <vector>

#include "main/value_types.h"

namespace zav {

enum class ArgKind { Option, Flag, Positional };

struct ArgDef {
  std::string id;          // names the argument in the parser's matches
  ArgKind kind = ArgKind::Option;
  std::string long_name;   // without dashes; empty for a positional
  char short_name = 0;     // 0: none
  std::string value_name;  // empty for a flag
  ValueType type = ValueType::Text;
  std::optional<std::string> default_text;  // read through `type` when absent
  bool required = false;
  bool repeatable = false;  // each occurrence adds one value
  bool hidden = false;
  std::string help;
};

struct CommandDef {
  std::string name;
  std::string about;  // empty: none
  std::vector<ArgDef> args;
  std::vector<CommandDef> subcommands;
  // A subcommand must be chosen; given bare, the command shows its help as a
  // usage error.
  bool subcommand_required = false;
};

}  // namespace zav
