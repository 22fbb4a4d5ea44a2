// The texts of the conversion's own refusals.
#include "main/cli_command.h"

namespace zav {

// The id and word are inserted verbatim. For example, invalid_argument_value("x", "baud") gives
// "invalid value 'x' for 'baud'".
Error missing_argument(const std::string& id) {
  return Error("the following required argument was not provided: " + id);
}

Error invalid_argument_value(const std::string& word, const std::string& id) {
  return Error("invalid value '" + word + "' for '" + id + "'");
}

Error no_subcommand_given() { return Error("a subcommand is required but one was not provided"); }

Error unknown_subcommand(const std::string& name) { return Error("the subcommand '" + name + "' wasn't recognized"); }

}  // namespace zav
