#pragma once
// Standard input: lines typed or piped into the program, or the whole of it
// as one text (a log file or a pipe given to a command), with the system's
// own error when a read fails (a failed read is not the end of the input).

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"

namespace zav::platform {

// The next line of standard input without its line feed; none at the end of
// the input (a last line without a line feed is given first). The error is
// the system's text ("Is a directory (os error 21)").
Result<std::optional<std::string>> read_standard_input_line();

// Everything up to the end of input, read in large blocks and kept as one
// copy: the peak is the text and one block, also for a pipe, whose size is
// not known until it ends. The string has room to grow by an eighth in place. More than `max_bytes` is an error, as is a read
// the system refuses. It reads the descriptor itself, past the C library's
// buffer, so a command uses it or the line reader, not both.
Result<std::string> read_standard_input(size_t max_bytes);

}  // namespace zav::platform
