// The command-line rows: help in its three spellings, usage errors and bad
// values for every command and subcommand the program's help lists, and the
// top-level forms listed by hand.
#include <set>
#include <sstream>

#include "differential/help_tree.h"
#include "differential/sandbox.h"

namespace zav::difftest {
namespace {

struct Section {
  std::string usage;
  std::vector<std::string> commands;
  std::vector<std::string> option_cells;  // the left column of the Options rows
  std::vector<std::string> arguments;     // "<FILE>", "[DEPLOYMENT_ID]"
};

// Splits help text into sections: an unindented line ending in ':' opens a section named by the
// text before the colon, and a blank line closes it. Each indented line inside gives its first
// column, which is the text after the indent up to the first double space. For example, "  ota
// Over-the-air updates" under "Commands:" yields "ota". Lines under any other heading are read but
// dropped.
Section sections_of(const std::string& help) {
  Section s;
  std::istringstream in(help);
  std::string line, current;
  while (std::getline(in, line)) {
    // Any line starting "Usage: " is kept, so a later one replaces an earlier one. This test runs
    // before the heading tests, so the line can still be sorted into a section.
    if (line.rfind("Usage: ", 0) == 0) s.usage = line;
    if (line.empty()) {
      current.clear();
    } else if (line.back() == ':' && line[0] != ' ') {
      current = line.substr(0, line.size() - 1);
    } else if (!current.empty() && line.rfind("  ", 0) == 0) {
      std::string body = line.substr(line.find_first_not_of(' '));
      // When the body holds no double space, find gives npos, and substr then keeps the whole body
      // as the cell.
      std::string cell = body.substr(0, body.find("  "));
      if (current == "Commands") s.commands.push_back(cell);
      if (current == "Options") s.option_cells.push_back(cell);
      if (current == "Arguments") s.arguments.push_back(cell);
    }
  }
  return s;
}

// "-w, --watch", "--interval <SECONDS>", "-h, --help"
HelpOption option_of(const std::string& cell) {
  // Reads the cell word by word. "--interval <SECONDS>" gives long_name "--interval" and
  // value_name "SECONDS". "-w, --watch" gives short_name 'w' once the trailing comma is dropped. A
  // word that fits none of the three shapes is ignored.
  HelpOption o;
  std::istringstream words(cell);
  for (std::string w; words >> w;) {
    // Words read by >> are never empty, so back() and pop_back() always have a character to work
    // on.
    if (w.back() == ',') w.pop_back();
    if (w.rfind("--", 0) == 0)
      o.long_name = w;
    else if (w.size() == 2 && w[0] == '-')
      o.short_name = w[1];
    else if (w.front() == '<' && w.back() == '>')
      o.value_name = w.substr(1, w.size() - 2);
  }
  return o;
}

// Runs the binary with the words and then --help, in the bench's environment and root, with a
// 30-second limit. A nonzero status or empty stdout sets error, replacing any earlier message. The
// output is still returned, so the caller parses whatever came back.
std::string help_of(const RunContext& context, test::ZavBench& bench, const std::vector<std::string>& words,
                    std::string& error) {
  std::vector<std::string> argv{context.zav.string()};
  argv.insert(argv.end(), words.begin(), words.end());
  argv.push_back("--help");
  test::ProcessOptions options;
  options.env = bench.env;
  options.cwd = bench.root();
  options.timeout = std::chrono::seconds(30);
  test::ProcessResult r = test::run_process(argv, options);
  if (r.status != 0 || r.out.empty()) error = "`zav ... --help` failed with status " + std::to_string(r.status);
  return r.out;
}

// Walks the command tree depth first, with one help process per command. The root call, made with
// empty words, is not recorded itself, but it still leads to every top-level command. Subcommands
// are visited in the order their parent's help lists them.
void read_command(const RunContext& context, test::ZavBench& bench, const std::vector<std::string>& words,
                  HelpTree& tree) {
  Section s = sections_of(help_of(context, bench, words, tree.error));
  HelpCommand command;
  command.words = words;
  // A command counts as needing a subcommand exactly when its usage line names <COMMAND>.
  command.needs_subcommand = s.usage.find("<COMMAND>") != std::string::npos;
  command.arguments = s.arguments;
  for (const std::string& cell : s.option_cells) {
    HelpOption o = option_of(cell);
    // -h/--help and -V/--version are the parser's own; `ota deploy --version` takes a value.
    bool own = o.value_name.empty() && (o.long_name == "--help" || o.long_name == "--version");
    // Options with a value keep their place even when they are named --help or --version, which is
    // how `ota deploy --version` stays in the tree.
    if (!own) command.options.push_back(o);
  }
  for (const std::string& name : s.commands)
    if (name != "help") command.subcommands.push_back(name);
  if (!words.empty()) tree.commands.push_back(command);
  for (const std::string& sub : command.subcommands) {
    std::vector<std::string> deeper = words;
    deeper.push_back(sub);
    read_command(context, bench, deeper, tree);
  }
}

// Options whose value is a number: by the value names the help gives them,
// and by name, so that a renamed value does not take its rows away. `mcp
// --port` is the one --port that is a number rather than a serial port.
bool takes_number(const HelpCommand& c, const HelpOption& o) {
  static const std::set<std::string> numeric_values = {"N", "MS", "BAUD", "SECONDS"};
  static const std::set<std::string> numeric_options = {"--baud",       "--timeout",  "--max-in-flight", "--retries",
                                                        "--capture-ms", "--interval", "--lines",         "--count"};
  // Only options with a value reach this check, because add_command_rows handles bare flags first.
  // Either set matching is enough.
  if (numeric_values.count(o.value_name) || numeric_options.count(o.long_name)) return true;
  return c.words == std::vector<std::string>{"mcp"} && o.long_name == "--port";
}

// Builds the case title, for example {"ota", "list"} becomes "zav ota list" and empty words become
// "zav".
std::string joined(const std::vector<std::string>& words) {
  std::string text = "zav";
  for (const auto& w : words) text += " " + w;
  return text;
}

Case row(const std::string& group, const std::vector<std::string>& args, const std::string& stdin_text = "") {
  // args and stdin_text are captured by value, so the case keeps its own copy after the caller's
  // vectors are gone. Each run gets a fresh Sandbox.
  return {group, joined(args), [args, stdin_text](CaseRun& run) {
            Sandbox sandbox(run);
            sandbox.zav(args, stdin_text);
          }};
}

// Makes the rows for one command: help in three spellings, plus a fourth for two-word commands. It
// adds the bare form and an unknown subcommand when a subcommand is required, an unknown option,
// and per-option misuse. Number-valued options also get three bad values.
void add_command_rows(const HelpCommand& c, std::vector<Case>& cases) {
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = c.words;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  cases.push_back(row("help", with({"--help"})));
  cases.push_back(row("help", with({"-h"})));
  std::vector<std::string> top_help{"help"};
  top_help.insert(top_help.end(), c.words.begin(), c.words.end());
  cases.push_back(row("help", top_help));
  // For a two-word command such as "ota list", this adds the parent's own help subcommand: "ota
  // help list".
  if (c.words.size() == 2) cases.push_back(row("help", {c.words[0], "help", c.words[1]}));
  if (c.needs_subcommand) {
    cases.push_back(row("usage", c.words));
    cases.push_back(row("usage", with({"no-such-subcommand"})));
  }
  cases.push_back(row("usage", with({"--no-such-option"})));
  for (const HelpOption& o : c.options) {
    if (o.value_name.empty()) {
      // A bare flag is given a value it cannot take.
      cases.push_back(row("usage", with({o.long_name + "=yes"})));
      continue;
    }
    // An option that needs a value is given none.
    cases.push_back(row("usage", with({o.long_name})));
    if (takes_number(c, o)) {
      cases.push_back(row("bad value", with({o.long_name, "abc"})));
      // Twenty nines is above the largest unsigned 64-bit value, so this is an overflowing number.
      cases.push_back(row("bad value", with({o.long_name, "99999999999999999999"})));
      cases.push_back(row("bad value", with({o.long_name + "=-1"})));
    }
  }
}

}  // namespace

HelpTree read_help_tree(const RunContext& context) {
  HelpTree tree;
  test::ZavBench bench;
  // Both variables are set to "1" in the environment that every help process started by the walk
  // receives.
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  bench.env["ZAV_NO_NUDGE"] = "1";
  read_command(context, bench, {}, tree);
  // This message is set only when the walk reported nothing else.
  if (tree.commands.empty() && tree.error.empty()) tree.error = "`zav --help` listed no command";
  return tree;
}

std::vector<Case> cli_tree_cases(const HelpTree& tree) {
  std::vector<Case> cases;
  // The tree as read, so that a command that comes or goes shows at the top.
  cases.push_back({"tree", "commands, subcommands and options as the help lists them", [tree](CaseRun& run) {
                     // Prints one line per command, for example "zav fleet  --watch|-w  --interval
                     // <SECONDS>". Each option is its long name, then "|-" and the short letter if
                     // there is one, then the value name in angle brackets. Any walk error is
                     // reported after all the lines.
                     for (const HelpCommand& c : tree.commands) {
                       std::string line = joined(c.words) + (c.needs_subcommand ? " <COMMAND>" : "");
                       for (const std::string& a : c.arguments) line += " " + a;
                       for (const HelpOption& o : c.options) {
                         line += "  " + o.long_name;
                         if (o.short_name) line += std::string("|-") + o.short_name;
                         if (!o.value_name.empty()) line += " <" + o.value_name + ">";
                       }
                       run.line(line);
                     }
                     if (!tree.error.empty()) run.harness_error(tree.error);
                   }});
  // Top-level forms that the tree does not produce: no arguments, the help and version spellings
  // and their mixes, unknown commands and options, and known words in the wrong places.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"--help"},
           {"-h"},
           {"help"},
           {"help", "help"},
           {"help", "frobnicate"},
           {"--version"},
           {"-V"},
           {"--version", "doctor"},
           {"-V", "--help"},
           {"frobnicate"},
           {"--frobnicate"},
           {"doctor", "status"},
           {"compile", "flash"},
           {"ota", "list", "devices"},
           {"-w"},
       })
    cases.push_back(row("top", args));
  // Command rows follow the top rows, in the walk's order.
  for (const HelpCommand& c : tree.commands) add_command_rows(c, cases);
  return cases;
}

}  // namespace zav::difftest
