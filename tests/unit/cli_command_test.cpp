// The command declarations bind each argument to its own record member: over
// the whole tree, giving one argument changes that argument's member to the
// given value and leaves every other argument's member as it was. And the
// command table holds exactly one row per command record.

#include "main/cli_tree.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "main/parse_cli.h"

namespace zav {
namespace {

struct ArgCase {
  std::vector<std::string> path;  // the command's words below `zav`
  const CommandDef* command;
  const ArgDef* arg;
};

void collect(const CommandDef& command, std::vector<std::string> path, std::vector<ArgCase>& cases) {
  if (!path.empty() && !command.subcommand_required)
    for (const ArgDef& arg : command.args) cases.push_back({path, &command, &arg});
  for (const CommandDef& sub : command.subcommands) {
    std::vector<std::string> below = path;
    below.push_back(sub.name);
    collect(sub, below, cases);
  }
}

// A word of the argument's type that no default or baseline value equals, and
// how the bound member shows it.
std::pair<std::string, std::string> probe_value(const ArgDef& arg) {
  switch (arg.type) {
    case ValueType::Text: return {"t-" + arg.id, "t-" + arg.id};
    case ValueType::Path: return {"p-" + arg.id, "p-" + arg.id};
    case ValueType::U16:
    case ValueType::U32:
    case ValueType::U64: return {"4242", "4242"};
    case ValueType::I64: return {"-42", "-42"};
    case ValueType::F64: return {"2.5", "2.5"};
    case ValueType::Flag: return {"", "true"};
  }
  return {};
}

std::string baseline_value(const ArgDef& arg) {
  return arg.type == ValueType::Text || arg.type == ValueType::Path ? "base" : "1";
}

// The command's words with each required argument at its baseline value and
// `given` (if any) at `word`.
std::vector<std::string> words_for(const ArgCase& c, const ArgDef* given, const std::string& word) {
  std::vector<std::string> words{"zav"};
  words.insert(words.end(), c.path.begin(), c.path.end());
  std::vector<std::string> positionals;
  for (const ArgDef& arg : c.command->args) {
    const bool is_given = &arg == given;
    if (!is_given && !arg.required) continue;
    const std::string value = is_given ? word : baseline_value(arg);
    if (arg.kind == ArgKind::Positional) positionals.push_back(value);
    else if (arg.kind == ArgKind::Flag) words.push_back("--" + arg.long_name);
    else words.push_back("--" + arg.long_name + "=" + value);
  }
  if (!positionals.empty()) words.push_back("--");
  words.insert(words.end(), positionals.begin(), positionals.end());
  return words;
}

std::string text_of(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

ShownArgs shown_after(const std::vector<std::string>& words, const std::vector<std::string>& path) {
  Result<Cli, ParserExit> cli = parse_cli(words);
  if (!cli) {
    ADD_FAILURE() << text_of(words) << " did not parse: " << cli.error().err;
    return {};
  }
  const CommandRow& row = zav_commands().row_for(*cli);
  EXPECT_EQ(row.def.name, path.front()) << text_of(words);
  std::optional<ShownArgs> shown = row.shown(*cli, {path.begin() + 1, path.end()});
  if (!shown) {
    ADD_FAILURE() << text_of(words) << " did not give the record of " << text_of(path);
    return {};
  }
  return *shown;
}

TEST(CliCommand, EveryArgumentFillsItsOwnMemberAndNoOther) {
  std::vector<ArgCase> cases;
  collect(zav_command_tree(), {}, cases);
  ASSERT_GT(cases.size(), 60u);  // every option, flag and positional of every command
  for (const ArgCase& c : cases) {
    const auto [word, expected] = probe_value(*c.arg);
    const std::vector<std::string> base_words = words_for(c, nullptr, "");
    const std::vector<std::string> given_words = words_for(c, c.arg, word);
    SCOPED_TRACE(text_of(given_words));
    ShownArgs before = shown_after(base_words, c.path);
    ShownArgs after = shown_after(given_words, c.path);
    ASSERT_EQ(after.size(), c.command->args.size());
    EXPECT_EQ(after[c.arg->id], expected);
    EXPECT_NE(before[c.arg->id], expected);
    for (const ArgDef& other : c.command->args) {
      if (&other != c.arg) {
        EXPECT_EQ(after[other.id], before[other.id]) << other.id;
      }
    }
  }
}

TEST(CliCommand, OptionsOfAParentStayWithTheParentRecord) {
  // `debug --elf x start`: the parent's member holds it, the subcommand's not.
  Result<Cli, ParserExit> cli = parse_cli({"zav", "debug", "--elf", "x", "start", "--board", "b"});
  ASSERT_TRUE(cli.ok());
  const CommandRow& row = zav_commands().row_for(*cli);
  EXPECT_EQ(row.shown(*cli, {})->at("elf"), "x");
  EXPECT_EQ(row.shown(*cli, {"start"})->at("elf"), "-");
  EXPECT_EQ(row.shown(*cli, {"start"})->at("board"), "b");
  EXPECT_FALSE(row.shown(*cli, {"check"}));
}

TEST(CliCommand, TheTableHoldsOneRowPerCommandRecordInTheirOrder) {
  const CommandTable& table = zav_commands();
  ASSERT_EQ(table.rows().size(), std::variant_size_v<CliCommand>);
  for (size_t i = 0; i < table.rows().size(); ++i) {
    EXPECT_EQ(table.rows()[i].index, i);
    EXPECT_EQ(table.tree().subcommands[i].name, table.rows()[i].def.name);
  }
  EXPECT_THROW(CommandTable{build_commands()}, std::logic_error);  // rows missing
  std::vector<CommandRow> twice = build_commands();
  for (auto group : {build_commands, onboarding_commands, cloud_commands, mcp_commands, debug_commands,
                     placeholder_commands})
    for (CommandRow& row : group()) twice.push_back(std::move(row));
  EXPECT_THROW(CommandTable{twice}, std::logic_error);  // the build rows twice
}

}  // namespace
}  // namespace zav
