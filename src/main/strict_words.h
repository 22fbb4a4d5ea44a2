#pragma once
// A first pass over the command-line words that holds them to the strict rules
// CLI11 is lenient about: a flag takes no "=value"; an option's value is the
// next word only when that word does not look like an option (so "--retries -3"
// is an error and "--retries=-3" is not); a word like "-3" is an unknown
// option, not a positional; "++" is no way back to a parent command; an
// argument is given at most once (only repeatable ones more often). Values
// joined by '=' are split off so that CLI11 never has to guess.

#include <optional>
#include <string>
#include <vector>

#include "main/cli_declaration.h"

namespace zav {

struct StrictWords {
  std::vector<std::string> words;  // normalised, when no error
  std::optional<std::string> error;
  const CommandDef* command = nullptr;  // where the words ended or the error was met
  std::string path;                      // its words, the program name first
};

StrictWords check_strict_words(const CommandDef& root, const std::string& program,
                               const std::vector<std::string>& words);

}  // namespace zav
