/*
 * Walks the words once, from the root command down, and gives back either normalised words for
 * CLI11 or the first rule broken. A plain word that names a subcommand moves the current command
 * there, options are looked up only among the current command's arguments, and occurrence counts
 * start afresh at each subcommand. On an error the words are cleared, while `command` and `path`
 * show where it was met.
 */
#include "main/strict_words.h"

#include <map>

namespace zav {
namespace {

// A lone "-" is one character, so it is not an option and can serve as a value.
bool looks_like_option(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

const ArgDef* find_long(const CommandDef& command, const std::string& name) {
  // Positionals are skipped, so "--name" never matches a positional's long name.
  for (const ArgDef& arg : command.args)
    if (arg.kind != ArgKind::Positional && arg.long_name == name) return &arg;
  return nullptr;
}

const ArgDef* find_short(const CommandDef& command, char name) {
  for (const ArgDef& arg : command.args)
    if (arg.short_name == name) return &arg;
  return nullptr;
}

const CommandDef* find_subcommand(const CommandDef& command, const std::string& name) {
  for (const CommandDef& sub : command.subcommands)
    if (sub.name == name) return &sub;
  return nullptr;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

StrictWords check_strict_words(const CommandDef& root, const std::string& program,
                               const std::vector<std::string>& words) {
  StrictWords result;
  result.command = &root;
  result.path = program;
  bool positional_only = false;
  bool in_help = false;  // after a `help` subcommand: the rest are command names
  std::map<std::string, int> occurrences;  // per argument id, at the current command

  // Returns a copy of the state so far, with its words emptied so that none go on to CLI11 beside
  // an error.
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    result.words.clear();
    return result;
  };
  // Only `ota deploy --device-type` may be given more than once.
  auto second_occurrence = [&](const ArgDef& arg) {
    // Repeatable arguments are never counted; any other is counted per id, so its second
    // occurrence gives true.
    return !arg.repeatable && ++occurrences[arg.id] > 1;
  };
  auto used_twice = [&](const ArgDef& arg) {
    return fail("the argument '--" + arg.long_name + "' cannot be used multiple times");
  };

  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (positional_only || in_help) {
      result.words.push_back(word);
      continue;
    }
    if (word == "--") {
      positional_only = true;
      result.words.push_back(word);
      continue;
    }
    if (word == "++") return fail("unexpected argument '++' found");

    if (word.rfind("--", 0) == 0) {
      const size_t eq = word.find('=');
      // E.g. "--retries=3": eq is 9, so name is substr(2, 7), "retries", and the value "3" starts
      // at eq + 1.
      const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const bool joined = eq != std::string::npos;
      const ArgDef* arg = find_long(*result.command, name);
      // --help is known at every command, --version only at the root.
      const bool builtin_flag = name == "help" || (result.command == &root && name == "version");
      if (!arg && !builtin_flag) {
        result.words.push_back(word);  // CLI11 reports the unknown option
        continue;
      }
      if (arg && second_occurrence(*arg)) return used_twice(*arg);
      // Built-in flags and Flag arguments take no value, so a joined one is an error.
      if (!arg || arg->kind == ArgKind::Flag) {
        if (joined)
          return fail("unexpected value '" + word.substr(eq + 1) + "' for '--" + name +
                      "' found; no more were expected");
        result.words.push_back(word);
        continue;
      }
      result.words.push_back("--" + name);
      if (joined) {
        result.words.push_back(word.substr(eq + 1));
      } else if (i + 1 < words.size() && !looks_like_option(words[i + 1])) {
        result.words.push_back(words[++i]);
      } else {
        return fail("a value is required for '--" + name + " <" + arg->value_name + ">' but none was supplied");
      }
      continue;
    }

    if (looks_like_option(word)) {
      // Short options are letters; "-3" is not a negative number here.
      if (!is_ascii_letter(word[1])) return fail("unexpected argument '" + word + "' found");
      // Each letter of a cluster like "-vq" is counted; letters no argument has are left to CLI11.
      for (size_t c = 1; c < word.size(); ++c) {
        const ArgDef* arg = find_short(*result.command, word[c]);
        if (arg && second_occurrence(*arg)) return used_twice(*arg);
      }
      result.words.push_back(word);
      continue;
    }

    // "help" is taken as the help subcommand only where subcommands exist; elsewhere it goes
    // through like any word.
    if (!result.command->subcommands.empty() && word == "help") {
      in_help = true;
    } else if (const CommandDef* sub = find_subcommand(*result.command, word)) {
      result.command = sub;
      result.path += " " + word;
      // Counts are per command, so the same option may appear once at a parent and once at a
      // subcommand.
      occurrences.clear();
    }
    result.words.push_back(word);
  }
  return result;
}

}  // namespace zav
