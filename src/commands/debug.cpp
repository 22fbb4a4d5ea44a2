// `debug check` (what a session would use) and `debug start` / bare `debug`:
// the interactive prompt over one debug session.
#include "commands/debug.h"

#include <charconv>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/unicode_trim.h"
#include "config/config_snapshot.h"
#include "mcp_server/adapters/debug_words.h"
#include "platform/standard_input.h"
#include "platform/text_case.h"
#include "tools/debug/debug_session.h"

namespace zav {
namespace {

using nlohmann::json;
using tools::DebugSession;

// Fourteen rows; with the "commands:" header, the help text comes to fifteen lines. Each left
// column is padded to 24 characters.
struct HelpRow {
  const char* left;
  const char* right;
};
constexpr HelpRow kHelpRows[] = {
    {"info", "session + current frame"},
    {"bt", "call stack"},
    {"regs", "core registers"},
    {"vars [frame]", "local variables in a frame (default 0)"},
    {"expand <expr>", "expand a struct/array/pointer"},
    {"mem <addr> [count]", "hex dump (count bytes, default 64)"},
    {"eval <expr>", "evaluate a C/C++ expression"},
    {"break <location>", "set a breakpoint (file:line or function)"},
    {"step [over|into|out]", "step the target"},
    {"continue", "resume"},
    {"pause", "halt"},
    {"gdb <command>", "raw GDB command"},
    {"help", "this help"},
    {"quit / stop", "end the session and exit"},
};

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

// The operation a word names, run with its argument text; nullopt for an unknown word.
std::optional<Result<json>> run_operation(DebugSession& s, const DebugPromptLine& line) {
  const std::string& w = line.word;
  const std::string& arg = line.argument;
  if (w == "info") return Result<json>(s.info());
  if (w == "bt") return s.backtrace();
  if (w == "regs") return s.registers();
  if (w == "vars") return s.variables(prompt_number(arg, 0));
  if (w == "expand") return s.expand_variable(arg);
  if (w == "mem") {
    size_t space = arg.find(' ');
    if (space == std::string::npos) return s.read_memory(arg, 64);
    return s.read_memory(arg.substr(0, space), prompt_number(trimmed(arg.substr(space + 1)), 64));
  }
  if (w == "eval") return s.evaluate(arg);
  if (w == "break") return s.set_breakpoint(arg);
  if (w == "step") return s.step(arg.empty() ? "over" : arg);
  if (w == "continue") return s.continue_execution();
  if (w == "pause") return s.pause();
  if (w == "gdb") return s.raw_command(arg);
  return std::nullopt;
}

// Accepts "exit" and "q" as well as the two words the help text lists.
bool is_quit_word(const std::string& word) {
  return word == "quit" || word == "exit" || word == "stop" || word == "q";
}

// A tool that was not found prints as "NOT FOUND" instead of failing the check.
std::string value_or_missing(const std::optional<std::string>& value) { return value.value_or("NOT FOUND"); }

}  // namespace

// Splits at the first space only. The word is lower-cased and the rest is trimmed: "BREAK
// main.c:10" gives "break" and "main.c:10". A line with no space gets an empty argument.
DebugPromptLine split_prompt_line(std::string_view line) {
  size_t space = line.find(' ');
  std::string word = platform::to_lower_case(line.substr(0, space));
  if (space == std::string_view::npos) return {word, ""};
  return {word, trimmed(line.substr(space + 1))};
}

// "+12" gives 12, "-5" gives -5, and "", "-", "1x" and "1 2" give the fallback.
int64_t prompt_number(std::string_view text, int64_t fallback) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // After at most one sign, only digits may remain; anything else, including a second sign, falls
  // back.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return fallback;
  // The minus sign is put back so from_chars parses the full negative range, INT64_MIN included. A
  // plus sign is dropped because from_chars does not accept it.
  std::string digits = (negative ? "-" : "") + std::string(text);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A value past the int64 range makes from_chars report an error, which also gives the fallback.
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  return value;
}

std::string debug_help_text() {
  std::string text = "commands:\n";
  for (const HelpRow& row : kHelpRows) text += fmt::format("  {:<24}{}\n", row.left, row.right);
  return text;
}

void print_debug_result(const json& value, std::ostream& out) { out << dump_printable_json(value, 2) << "\n"; }

// The board comes from the argument, else from the attached board the lookup finds, and the chip
// is chosen from both. No ELF or OpenOCD target is requested, so the lookup's defaults are shown.
// Anything missing is printed with the setup text of its error, and the check always returns
// success.
CommandOutcome run_debug_check(const DebugCheckArgs& args) {
  tools::DebugLookup lookup = tools::read_debug_lookup(take_config_snapshot());
  std::optional<std::string> board = args.board ? args.board : tools::find_attached_board(lookup);
  std::string chip = tools::select_debug_chip(lookup, board);
  std::string openocd = value_or_missing(tools::find_openocd(lookup, chip));
  std::string gdb = value_or_missing(tools::find_gdb(lookup, chip));
  auto elf = tools::find_firmware_elf(lookup, std::nullopt);
  auto target = tools::select_openocd_target(lookup, chip, std::nullopt);
  std::string target_text = target ? fmt::format("{}", fmt::join(*target, " "))
                                   : "(needs interface — " + mcp::debug_setup_text(target.error()) + ")";
  std::string elf_text = elf ? tools::path_text(*elf) : "(none — " + mcp::debug_setup_text(elf.error()) + ")";
  std::cout << fmt::format("chip:           {}\n", chip) << fmt::format("openocd:        {}\n", openocd)
            << fmt::format("gdb:            {}\n", gdb) << fmt::format("openocd config: {}\n", target_text)
            << fmt::format("elf:            {}\n", elf_text);
  std::cout.flush();
  return CommandOutcome::success();
}

// A planning failure is mapped through debug_setup_error, and a launch failure is returned as it
// is. After that, the loop runs until end of input or a quit word. Blank lines are skipped, and
// help is answered before run_operation is tried. An unknown word or a failed operation prints one
// line and the prompt continues.
CommandOutcome run_debug_repl(const tools::DebugStartRequest& request) {
  tools::DebugLookup lookup = tools::read_debug_lookup(take_config_snapshot());
  auto plan = tools::plan_debug_session(lookup, request);
  if (!plan) return mcp::debug_setup_error(plan.error());
  auto started = tools::launch_debug_session(*plan);
  if (!started) return std::move(started).error();
  std::unique_ptr<DebugSession> session = std::move(*started);
  std::ostream& out = std::cout;
  out << "debug session started — type `help` for commands, `quit` to exit\n";
  print_debug_result(session->info(), out);
  for (;;) {
    out << "zav-debug> " << std::flush;
    auto raw = platform::read_standard_input_line();
    if (!raw) {
      // The session is ended before the read error is handed back.
      session.reset();
      return std::move(raw).error();
    }
    // End of input is treated like quit, so a piped script ends the session normally.
    if (!*raw) break;  // end of input
    std::string line = trimmed(**raw);
    if (line.empty()) continue;
    DebugPromptLine command = split_prompt_line(line);
    if (is_quit_word(command.word)) break;
    if (command.word == "help") {
      out << debug_help_text();
      continue;
    }
    auto result = run_operation(*session, command);
    if (!result) out << fmt::format("unknown command {} — type `help`\n", command.word);
    else if (*result) print_debug_result(**result, out);
    else out << "ERROR: " << result->error().message() << "\n";
  }
  // The session is torn down before "stopped" is printed, so the message follows the real end.
  session.reset();
  out << "debug session stopped\n" << std::flush;
  return CommandOutcome::success();
}

}  // namespace zav
