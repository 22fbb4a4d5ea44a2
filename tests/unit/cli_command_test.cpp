// The command declarations bind each argument to its own record member: over
// the whole tree, giving one argument changes that argument's member to the
// given value and leaves every other argument's member as it was. And the
// command table holds exactly one row per command record, declared when a
// command line first needs it.

#include "main/cli_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/help_text.h"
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
  ASSERT_EQ(table.size(), std::variant_size_v<CliCommand>);
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table.row_at(i).index, i);
    EXPECT_EQ(table.tree().subcommands[i].name, table.row_at(i).def.name);
  }
  EXPECT_THROW(CommandTable{build_commands()}, std::logic_error);  // rows missing
  std::vector<RowMaker> twice = build_commands();
  for (auto group : {build_commands, onboarding_commands, cloud_commands, mcp_commands, debug_commands,
                     placeholder_commands})
    for (const RowMaker& maker : group()) twice.push_back(maker);
  EXPECT_THROW(CommandTable{twice}, std::logic_error);  // the build rows twice
}

// A command line's tree: the commands it names are declared as in the whole
// tree, the others by name only, unless the line needs the whole listing.
TEST(CommandTable, ALineGetsWholeOnlyTheCommandsItNames) {
  const CommandTable& table = zav_commands();
  const CommandDef& whole = table.tree();
  auto help_of = [](const CommandDef& command) { return render_help(command, "zav", false); };
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> declared;  // empty with `all`: every command
    bool all;
  } cases[] = {
      {{"connect"}, {"connect"}, false},
      {{"ota", "deploy", "--version", "1.0.0", "flash"}, {"ota", "flash"}, false},
      {{"--version"}, {}, false},
      {{"bogus", "monitor"}, {"monitor"}, false},
      {{}, {}, true},
      {{"bogus"}, {}, true},
      {{"help", "ota"}, {}, true},
      {{"--help", "ota"}, {}, true},
      {{"ota", "-h"}, {}, true},
      {{"fleet", "-wh"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text_of(c.words));
    CommandDef tree = table.tree_for(c.words);
    if (c.all) {
      EXPECT_EQ(render_help(tree, "zav", true), render_help(whole, "zav", true));
    }
    ASSERT_EQ(tree.subcommands.size(), whole.subcommands.size());
    for (size_t i = 0; i < tree.subcommands.size(); ++i) {
      const CommandDef& sub = tree.subcommands[i];
      EXPECT_EQ(sub.name, whole.subcommands[i].name);
      bool declared = c.all || std::find(c.declared.begin(), c.declared.end(), sub.name) != c.declared.end();
      if (declared) {
        EXPECT_EQ(help_of(sub), help_of(whole.subcommands[i])) << sub.name;
      } else {
        EXPECT_TRUE(sub.about.empty() && sub.args.empty() && sub.subcommands.empty()) << sub.name;
      }
    }
  }
}

// A command's name is written once, in its row: the declaration takes it from there.
TEST(CommandTable, ARowNamesItsCommandAndTheDeclarationFollows) {
  std::vector<RowMaker> makers;
  for (auto group : {build_commands, onboarding_commands, cloud_commands, mcp_commands, debug_commands,
                     placeholder_commands})
    for (const RowMaker& maker : group()) makers.push_back(maker);
  for (RowMaker& maker : makers)
    if (std::string(maker.name) == "connect") maker.name = "conect";
  CommandTable table(makers);
  EXPECT_EQ(table.find("connect"), nullptr);
  const CommandRow* renamed = table.find("conect");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->def.name, "conect");
  EXPECT_EQ(renamed->index, zav_commands().find("connect")->index);
}

}  // namespace
}  // namespace zav
