#pragma once
// The generated help of a command, built from the tree: about text, usage line,
// subcommands, positional arguments and options (each with its default).

#include <string>

#include "main/cli_declaration.h"

namespace zav {

// `path`: the words that name the command, the program name first ("zav ota deploy").
std::string render_help(const CommandDef& command, const std::string& path, bool top_level);
// The one-line usage, e.g. "zav ota deploy [OPTIONS] --version <VERSION> --group <GROUP> <BINARY>".
std::string render_usage(const CommandDef& command, const std::string& path);

// A usage error's report: the message, the command's usage line and a pointer to --help.
std::string render_usage_error(const std::string& message, const CommandDef& command, const std::string& path);

// The parser's own entries, shown beside the tree's.
inline constexpr const char* kHelpSubcommandAbout = "Print this message or the help of the given subcommand(s)";
inline constexpr const char* kHelpFlagHelp = "Print help";
inline constexpr const char* kVersionFlagHelp = "Print version";

}  // namespace zav
