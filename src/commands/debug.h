#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/args.h"
#include "commands/outcome.h"

namespace zav {

CommandOutcome run_debug_check(const DebugCheckArgs& args);
CommandOutcome run_debug_repl(const tools::DebugStartRequest& request);

// ---- the pieces of the prompt ----

// A typed line split into its lower-cased first word and its argument text.
struct DebugPromptLine {
  std::string word;
  std::string argument;
};
DebugPromptLine split_prompt_line(std::string_view trimmed_line);

// A signed 64-bit decimal ("+"/"-" allowed once), else `fallback`.
int64_t prompt_number(std::string_view text, int64_t fallback);

// The prompt's help text, 15 lines, each ending with a line feed.
std::string debug_help_text();

// The value pretty with two-space indentation, then a line feed.
void print_debug_result(const nlohmann::json& value, std::ostream& out);

}  // namespace zav
