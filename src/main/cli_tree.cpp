// The command table: the groups' rows put in the top-level order, and the
// tree the parser and the help read.
#include "main/cli_tree.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace zav {
namespace {

// The groups are concatenated in this order, which becomes the top-level subcommand order.
std::vector<RowMaker> all_makers() {
  std::vector<RowMaker> makers;
  for (auto group : {build_commands, onboarding_commands, cloud_commands, mcp_commands, debug_commands,
                     placeholder_commands}) {
    for (const RowMaker& maker : group()) makers.push_back(maker);
  }
  return makers;
}

// Help, in any of its spellings, lists commands: only the whole tree has
// their texts. A value that merely looks like it costs time, not correctness.
bool asks_for_help(const std::string& word) {
  // Matches "help", "--help" and any single-dash cluster containing 'h', e.g. "-h" or "-vh", but
  // not "--hex" or "-V".
  if (word == "help" || word == "--help") return true;
  return word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find('h') != std::string::npos;
}

}  // namespace

// Each maker names the index of its CliCommand alternative. A duplicate index or an alternative
// with no maker throws logic_error, so every alternative gets exactly one maker. An index past the
// end throws through `at`. Rows start empty and are built on demand.
CommandTable::CommandTable(std::vector<RowMaker> makers) {
  const size_t count = std::variant_size_v<CliCommand>;
  std::vector<std::optional<RowMaker>> slots(count);
  for (const RowMaker& maker : makers) {
    if (slots.at(maker.index)) throw std::logic_error(std::string("two rows for the command '") + maker.name + "'");
    slots[maker.index] = maker;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!slots[i]) throw std::logic_error("no row for command record " + std::to_string(i));
    makers_.push_back(*slots[i]);
  }
  rows_.resize(count);
  root_.name = "zav";
  root_.about =
      "zav — the bridge between Claude Code and your IoT hardware\n"
      "\n"
      "Connects Claude Code to physical hardware devices via USB.\n"
      "Run `zav init` to get started.";
  root_.subcommand_required = true;
}

// Builds a row with its maker on first use and caches it. Callers hold mutex_, as row_at, tree and
// tree_for do.
const CommandRow& CommandTable::built(size_t index) const {
  std::optional<CommandRow>& slot = rows_.at(index);
  if (!slot) {
    slot = makers_[index].make(makers_[index].name);
  }
  return *slot;
}

const CommandRow& CommandTable::row_at(size_t index) const {
  std::lock_guard lock(mutex_);
  return built(index);
}

const CommandDef& CommandTable::tree() const {
  std::lock_guard lock(mutex_);
  // The full tree builds every row once and then returns the cached copy.
  if (!tree_) {
    CommandDef tree = root_;
    tree.subcommands.reserve(makers_.size());
    for (size_t i = 0; i < makers_.size(); ++i) tree.subcommands.push_back(built(i).def);
    tree_ = std::move(tree);
  }
  return *tree_;
}

CommandDef CommandTable::tree_for(const std::vector<std::string>& words) const {
  std::vector<bool> named(makers_.size(), false);
  bool names_any = false;
  for (const std::string& word : words) {
    // Any help spelling returns the full tree, because help lists every command's texts.
    if (asks_for_help(word)) return tree();
    // -V or --version needs no command texts, so it counts as naming something and skips the full
    // build.
    names_any = names_any || word == "-V" || word == "--version";
    for (size_t i = 0; i < makers_.size(); ++i) {
      if (word == makers_[i].name) named[i] = names_any = true;
    }
  }
  // With no command named, e.g. a bare `zav`, the full tree is returned.
  if (!names_any) return tree();
  std::lock_guard lock(mutex_);
  CommandDef tree = root_;
  tree.subcommands.reserve(makers_.size());
  // Named commands get their built declarations. The others become stubs with only a name, so the
  // list keeps its length and order without building their rows.
  for (size_t i = 0; i < makers_.size(); ++i) {
    if (named[i]) {
      tree.subcommands.push_back(built(i).def);
    } else {
      CommandDef stub;
      stub.name = makers_[i].name;
      tree.subcommands.push_back(std::move(stub));
    }
  }
  return tree;
}

// A linear search by name; a found row is built on its first lookup.
const CommandRow* CommandTable::find(const std::string& name) const {
  for (size_t i = 0; i < makers_.size(); ++i)
    if (makers_[i].name == name) return &row_at(i);
  return nullptr;
}

const CommandTable& zav_commands() {
  // Lives as long as the process: tearing it down at exit is work for nothing.
  static const CommandTable& table = *new CommandTable(all_makers());
  return table;
}

const CommandDef& zav_command_tree() { return zav_commands().tree(); }

std::vector<RowMaker> placeholder_commands() {
  return {
      // Refused before any hook runs.
      lazy_row<TestCmd>("test",
                        [](Command<TestCmd>& c) {
                          // Writes a refusal to standard error and ends the process with code 2.
                          c.runs([](const TestCmd&, const CommandStreams& s) {
                            s.err << "`zav test` is a development-only command and isn't available in this binary.\n";
                            return CommandOutcome::exit_process(2);
                          });
                        }),
      lazy_row<ConnectCmd>("connect",
                           [](Command<ConnectCmd>& c) {
                             // Prints a notice on standard output and returns success.
                             c.runs([](const ConnectCmd&, const CommandStreams& s) {
                               s.out << "zav connect is not implemented yet — see docs/ROADMAP.md\n";
                               return CommandOutcome::success();
                             });
                           }),
  };
}

}  // namespace zav
