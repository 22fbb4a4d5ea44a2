/*
 * Parses a command line against a CommandDef tree through CLI11 and returns either Matches or a
 * ParserExit carrying the text and exit code. parse_matches first runs check_strict_words. It then
 * binds the tree into BoundCommand nodes, binding only the top-level subcommands that some word
 * names and giving each command with subcommands a generated `help`, and parses. Afterwards
 * chosen_chain walks down the parsed subcommands. Help, version, `help` words and parse errors
 * become ParserExit text rendered from the declarations. Otherwise collect_matches reads each
 * option back by its index into the command's args.
 */
#include "main/cli_parser.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/utf8.h"
#include "config/version.h"
#include "main/help_text.h"
#include "main/strict_words.h"

namespace zav {
namespace {

// One command of the tree bound to its CLI11 app and options.
struct BoundCommand {
  // Points into the tree given to parse_matches, which must outlive the binding.
  const CommandDef* def = nullptr;
  CLI::App* app = nullptr;
  // options[i] belongs to def->args[i]; collect_matches depends on this index match.
  std::vector<CLI::Option*> options;  // parallel to def->args
  std::vector<BoundCommand> subcommands;
  // Stays null for a command without subcommands, because bind_command returns before adding it.
  CLI::App* help_app = nullptr;  // the generated `help` subcommand
  CLI::Option* help_words = nullptr;
};

// Every validator message starts with this; report_parse_error searches for it to cut away the
// prefix CLI11 adds.
constexpr const char* kInvalidValue = "invalid value '";

// CLI11 treats an empty returned string as valid. Otherwise the message names the argument as
// "<VALUE>" for a positional or "--long-name <VALUE>" otherwise, e.g. "invalid value 'x' for
// '--port <PORT>': " followed by value_type_error's text.
CLI::Validator value_validator(const ArgDef& arg) {
  const std::string shown =
      arg.kind == ArgKind::Positional ? "<" + arg.value_name + ">" : "--" + arg.long_name + " <" + arg.value_name + ">";
  const ValueType type = arg.type;
  return CLI::Validator(
      [type, shown](std::string& word) {
        std::optional<std::string> error = value_type_error(type, word);
        return error ? kInvalidValue + to_utf8_lossy(word) + "' for '" + shown + "': " + *error : std::string();
      },
      "");
}

// Adds one CLI11 option per ArgDef in declaration order, which keeps `options` parallel to `args`.
void bind_arguments(BoundCommand& bound) {
  for (const ArgDef& arg : bound.def->args) {
    CLI::Option* opt = nullptr;
    if (arg.kind == ArgKind::Flag) {
      std::string names = "--" + arg.long_name;
      if (arg.short_name) names = std::string("-") + arg.short_name + "," + names;
      opt = bound.app->add_flag(names, arg.help);
    } else {
      opt = bound.app->add_option(arg.kind == ArgKind::Positional ? arg.value_name : "--" + arg.long_name, arg.help);
      // With exactly one word per occurrence and no extra args, `--x a b` leaves `b` over as a
      // leftover instead of taking it as a second value.
      opt->type_name(arg.value_name)->expected(1)->allow_extra_args(false)->check(value_validator(arg));
      if (arg.required) opt->required();
    }
    // A second occurrence of a non-repeatable argument throws; a repeatable one keeps every value
    // in command-line order.
    opt->multi_option_policy(arg.repeatable ? CLI::MultiOptionPolicy::TakeAll : CLI::MultiOptionPolicy::Throw);
    bound.options.push_back(opt);
  }
}

// `wanted` holds the words of the command line: only the subcommands they name
// are bound (null: every one). A subcommand no word names can never be chosen,
// and errors and help are written from the declarations, not from the parser.
void bind_command(BoundCommand& bound, const std::vector<std::string>* wanted = nullptr) {
  bind_arguments(bound);
  if (bound.def->subcommands.empty()) return;
  // Requiring exactly one subcommand makes a bare command fail to parse; report_parse_error then
  // shows its help. Otherwise zero or one subcommand is allowed.
  if (bound.def->subcommand_required) bound.app->require_subcommand(1);
  else bound.app->require_subcommand(0, 1);
  for (const CommandDef& sub : bound.def->subcommands) {
    if (wanted && std::find(wanted->begin(), wanted->end(), sub.name) == wanted->end()) continue;
    BoundCommand child;
    child.def = &sub;
    child.app = bound.app->add_subcommand(sub.name, sub.about);
    // Children are called without `wanted`, so only the top level is filtered and everything below
    // a named subcommand is bound.
    bind_command(child);
    bound.subcommands.push_back(std::move(child));
  }
  bound.help_app = bound.app->add_subcommand("help", kHelpSubcommandAbout);
  // Takes any number of words up to 1 << 20; help_for_words walks them as a command path.
  bound.help_words = bound.help_app->add_option("COMMAND")->expected(0, 1 << 20)->allow_extra_args(true);
}

// The commands chosen on the command line, top-level first.
std::vector<const BoundCommand*> chosen_chain(const BoundCommand& root) {
  // Each step takes the subcommand CLI11 marks as parsed, at most one per level, and stops at the
  // first level where none was.
  std::vector<const BoundCommand*> chain{&root};
  for (;;) {
    const BoundCommand* next = nullptr;
    for (const BoundCommand& sub : chain.back()->subcommands)
      if (sub.app->parsed()) next = &sub;
    if (!next) return chain;
    chain.push_back(next);
  }
}

// Starts from the program name and skips the root's own name, e.g. program "zav" with chain root,
// ota, deploy gives "zav ota deploy".
std::string chain_path(const std::string& program, const std::vector<const BoundCommand*>& chain) {
  std::string path = program;
  for (size_t i = 1; i < chain.size(); ++i) path += " " + chain[i]->def->name;
  return path;
}

// Usage errors exit with code 2 and write to standard error only.
ParserExit usage_error(const std::string& message, const CommandDef& command, const std::string& path) {
  return {2, "", render_usage_error(message, command, path)};
}

// A declaration for `help` itself, so that `help help` has something to render.
CommandDef help_subcommand_def() {
  CommandDef help;
  help.name = "help";
  help.about = kHelpSubcommandAbout;
  ArgDef words;
  words.id = "command";
  words.kind = ArgKind::Positional;
  words.value_name = "COMMAND";
  words.help = "Print help for the subcommand(s)";
  help.args.push_back(std::move(words));
  return help;
}

// `zav help ota deploy`, `zav ota help deploy`: the help of the named command.
ParserExit help_for_words(const BoundCommand& parent, std::string path) {
  const CommandDef* command = parent.def;
  static const CommandDef help_def = help_subcommand_def();
  // Descends one level per word, e.g. `zav help ota deploy` goes root, ota, deploy and builds the
  // path "zav ota deploy". "help" resolves only where the current command has subcommands, which
  // is where a help subcommand was bound. An unknown word is a usage error at the command reached
  // so far.
  for (const std::string& word : parent.help_words->results()) {
    const CommandDef* next = nullptr;
    for (const CommandDef& sub : command->subcommands)
      if (sub.name == word) next = &sub;
    if (!next && word == "help" && !command->subcommands.empty()) next = &help_def;
    if (!next) return usage_error("unrecognized subcommand '" + word + "'", *command, path);
    command = next;
    path += " " + word;
  }
  // The last argument is true only when no word moved off the parent and the parent is the
  // top-level app.
  return {0, render_help(*command, path, command == parent.def && parent.app->get_parent() == nullptr), ""};
}

Matches collect_matches(const std::vector<const BoundCommand*>& chain, size_t index) {
  const BoundCommand& bound = *chain[index];
  Matches matches;
  matches.name = bound.def->name;
  for (size_t i = 0; i < bound.def->args.size(); ++i) {
    const ArgDef& arg = bound.def->args[i];
    const CLI::Option* opt = bound.options[i];
    // A given flag records "true" in place of CLI11's results. An absent argument falls back to
    // its default text, and without one it gets no entry at all.
    if (opt->count() > 0) {
      matches.values[arg.id] = arg.kind == ArgKind::Flag ? std::vector<std::string>{"true"} : opt->results();
    } else if (arg.default_text) {
      matches.values[arg.id] = {*arg.default_text};
    }
  }
  // Recursion follows the chain, so the Matches nest one level per chosen subcommand.
  if (index + 1 < chain.size()) matches.subcommand.push_back(collect_matches(chain, index + 1));
  return matches;
}

// Takes the file name of argv[0], e.g. "/usr/bin/zav" gives "zav". It falls back to the tree's
// name when argv is empty or the name is empty or not valid UTF-8.
std::string program_name(const std::vector<std::string>& argv, const CommandDef& tree) {
  if (argv.empty()) return tree.name;
  std::string name = std::filesystem::path(argv.front()).filename().string();
  return name.empty() || !is_valid_utf8(name) ? tree.name : name;
}

// The first word that no command took, with the command that was parsing it.
std::optional<std::pair<std::string, const BoundCommand*>> first_leftover(
    const std::vector<const BoundCommand*>& chain) {
  for (const BoundCommand* bound : chain) {
    // With `false`, only the words this app left unconsumed are returned, not those of its
    // subcommands. Words left by the command's help subcommand count as the command's own.
    std::vector<std::string> words = bound->app->remaining(false);
    if (bound->help_app && bound->help_app->parsed()) {
      std::vector<std::string> more = bound->help_app->remaining(false);
      words.insert(words.end(), more.begin(), more.end());
    }
    for (const std::string& word : words)
      if (word != "--") return std::make_pair(word, bound);
  }
  return std::nullopt;
}

// Checks in order: first a leftover word, then a bare command that requires a subcommand, and last
// CLI11's own message.
ParserExit report_parse_error(const CLI::ParseError& error, const BoundCommand& root, const std::string& program) {
  std::vector<const BoundCommand*> chain = chosen_chain(root);
  const BoundCommand& last = *chain.back();
  if (auto leftover = first_leftover(chain)) {
    const auto& [word, owner] = *leftover;
    // The chain up to and including the owner, so the path names the command that rejected the
    // word.
    std::vector<const BoundCommand*> owner_chain(chain.begin(), std::find(chain.begin(), chain.end(), owner) + 1);
    // A word not starting with '-' under a command with subcommands is reported as an unknown
    // subcommand; anything else is an unexpected argument.
    bool looks_like_command = !owner->def->subcommands.empty() && word.rfind('-', 0) != 0;
    return usage_error(looks_like_command ? "unrecognized subcommand '" + word + "'"
                                          : "unexpected argument '" + word + "' found",
                       *owner->def, chain_path(program, owner_chain));
  }
  const std::string path = chain_path(program, chain);
  // A parsed help subcommand means the command was not given bare, e.g. `zav ota help`.
  if (last.def->subcommand_required && last.help_app && !last.help_app->parsed()) {
    // Given bare: the command's help, as a usage error.
    return {2, "", render_help(*last.def, path, chain.size() == 1)};
  }
  std::string message = error.what();
  // CLI11 puts the option's name before a validator's message, which names it already.
  if (dynamic_cast<const CLI::ValidationError*>(&error)) {
    size_t start = message.find(kInvalidValue);
    // When the prefix is absent the message is kept whole.
    if (start != std::string::npos) message.erase(0, start);
  }
  return usage_error(message, *last.def, path);
}

}  // namespace

Result<Matches, ParserExit> parse_matches(const CommandDef& tree, const std::vector<std::string>& argv) {
  const std::string program = program_name(argv, tree);
  // Drops argv[0]; an empty argv gives no words.
  std::vector<std::string> words(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());

  // The words that check_strict_words returns, not the raw ones, are what get bound and parsed
  // below.
  StrictWords strict = check_strict_words(tree, program, words);
  if (strict.error) return usage_error(*strict.error, *strict.command, strict.path);

  CLI::App app("", tree.name);
  app.set_help_flag("-h,--help", kHelpFlagHelp);
  app.set_version_flag("-V,--version", std::string("zav ") + kVersion, kVersionFlagHelp);
  BoundCommand root;
  root.def = &tree;
  root.app = &app;
  // Binding costs more than parsing: every process pays it before its command.
  bind_command(root, &strict.words);

  // CLI11's vector form of parse takes the arguments in reverse order and consumes them from the
  // back.
  std::vector<std::string> reversed(strict.words.rbegin(), strict.words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // `-h` shows the help of the deepest command chosen so far, on standard output with code 0.
    std::vector<const BoundCommand*> chain = chosen_chain(root);
    return ParserExit{0, render_help(*chain.back()->def, chain_path(program, chain), chain.size() == 1), ""};
  } catch (const CLI::CallForVersion& version) {
    // The version text gets a trailing newline and goes to standard output with code 0.
    return ParserExit{0, std::string(version.what()) + "\n", ""};
  } catch (const CLI::ParseError& error) {
    return report_parse_error(error, root, program);
  }

  std::vector<const BoundCommand*> chain = chosen_chain(root);
  const BoundCommand& last = *chain.back();
  // A parsed `help` at the last level renders the named command's help instead of returning
  // matches.
  if (last.help_app && last.help_app->parsed()) return help_for_words(last, chain_path(program, chain));
  return collect_matches(chain, 0);
}

}  // namespace zav
