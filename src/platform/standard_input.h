#pragma once
// Standard input: lines typed or piped into the program, with the system's
// own error when a read fails (a failed read is not the end of the input).

#include <optional>
#include <string>

#include "base/error.h"

namespace zav::platform {

// The next line of standard input without its line feed; none at the end of
// the input (a last line without a line feed is given first). The error is
// the system's text ("Is a directory (os error 21)").
Result<std::optional<std::string>> read_standard_input_line();

}  // namespace zav::platform
