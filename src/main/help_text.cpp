/*
 * Turns a `CommandDef` into text: `render_usage` builds the one-line synopsis,
 * `render_usage_error` frames it with a message, and `render_help` adds the about text and the
 * Commands, Arguments and Options sections. Each section is a list of left/right pairs that
 * `append_section` aligns to its widest left entry. An empty section is left out entirely.
 */
#include "main/help_text.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zav {
namespace {

using Row = std::pair<std::string, std::string>;

std::string placeholder(const ArgDef& arg) { return "<" + arg.value_name + ">"; }

std::string option_words(const ArgDef& arg) {
  // Four spaces stand in for a missing short name, the width of "-x, ", so all long names line up.
  std::string words = arg.short_name ? std::string("-") + arg.short_name + ", " : "    ";
  words += "--" + arg.long_name;
  if (arg.kind == ArgKind::Option) words += " " + placeholder(arg);
  return words;
}

std::string description(const ArgDef& arg) {
  std::string text = arg.help;
  if (arg.default_text) text += " [default: " + *arg.default_text + "]";
  return text;
}

void append_section(std::string& out, const std::string& title, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  out += "\n" + title + ":\n";
  for (const auto& [left, right] : rows) {
    std::string line = "  " + left;
    // Right text starts two columns past the widest left entry. With widest "-w, --watch" (11) and
    // left "    --json" (10), 11-10+2 = 3 spaces are added. A row with empty right text gets no
    // padding.
    if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
    out += line + "\n";
  }
}

}  // namespace

std::string render_usage(const CommandDef& command, const std::string& path) {
  // -h/--help is always there, so every command has options.
  std::string usage = path + " [OPTIONS]";
  std::string required_options, positionals;
  for (const ArgDef& arg : command.args) {
    if (arg.kind == ArgKind::Positional) {
      // Required positionals show as <NAME> and optional ones as [NAME]. Only required options are
      // spelled out, after [OPTIONS] and before the positionals.
      positionals += arg.required ? " " + placeholder(arg) : " [" + arg.value_name + "]";
    } else if (arg.required) {
      required_options += " --" + arg.long_name + " " + placeholder(arg);
    }
  }
  usage += required_options + positionals;
  if (!command.subcommands.empty()) usage += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return usage;
}

std::string render_usage_error(const std::string& message, const CommandDef& command, const std::string& path) {
  return "error: " + message + "\n\nUsage: " + render_usage(command, path) + "\n\nFor more information, try '--help'.\n";
}

std::string render_help(const CommandDef& command, const std::string& path, bool top_level) {
  std::string out;
  if (!command.about.empty()) out += command.about + "\n\n";
  out += "Usage: " + render_usage(command, path) + "\n";

  std::vector<Row> commands;
  for (const CommandDef& sub : command.subcommands) commands.emplace_back(sub.name, sub.about);
  // The help row is listed only when the command has subcommands.
  if (!command.subcommands.empty()) commands.emplace_back("help", kHelpSubcommandAbout);
  append_section(out, "Commands", commands);

  std::vector<Row> arguments, options;
  for (const ArgDef& arg : command.args) {
    if (arg.hidden) continue;
    if (arg.kind == ArgKind::Positional) {
      arguments.emplace_back(arg.required ? placeholder(arg) : "[" + arg.value_name + "]", description(arg));
    } else {
      options.emplace_back(option_words(arg), description(arg));
    }
  }
  options.emplace_back("-h, --help", kHelpFlagHelp);
  // -V, --version is listed only in the top-level help.
  if (top_level) options.emplace_back("-V, --version", kVersionFlagHelp);
  append_section(out, "Arguments", arguments);
  append_section(out, "Options", options);
  return out;
}

}  // namespace zav
