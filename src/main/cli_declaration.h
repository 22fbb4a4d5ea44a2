#pragma once
// The command-line tree as data: every command with its about text, its
// arguments (id, long name, value name, type, default, help) and its
// subcommands, in definition order. The parser, the help and the conversion
// into argument records are all built from this one description.

#include <optional>
#include <string>
#include <vector>

#include "main/value_types.h"

namespace zav {

enum class ArgKind { Option, Flag, Positional };

struct ArgDef {
  std::string id;          // the record field it fills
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

  ArgDef&& with_default(std::string text) && {
    default_text = std::move(text);
    return std::move(*this);
  }
  ArgDef&& is_required() && {
    required = true;
    return std::move(*this);
  }
  ArgDef&& is_repeatable() && {
    repeatable = true;
    return std::move(*this);
  }
  ArgDef&& is_hidden() && {
    hidden = true;
    return std::move(*this);
  }
  ArgDef&& with_short(char c) && {
    short_name = c;
    return std::move(*this);
  }
  ArgDef&& with_long(std::string name) && {
    long_name = std::move(name);
    return std::move(*this);
  }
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

// An option taking one value; its long name is the id in kebab-case.
ArgDef option(std::string id, std::string value_name, ValueType type, std::string help);
ArgDef flag(std::string id, std::string help);
ArgDef positional(std::string id, std::string value_name, ValueType type, std::string help);

}  // namespace zav
