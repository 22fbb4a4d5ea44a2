#pragma once
// What the cloud commands print of the platform and its services (names,
// messages, events, error details) reaches the terminal with its control
// characters shown, not acted on. JSON output escapes them itself
// (base/json_text.h: printable_json).

#include "base/error.h"
#include "base/terminal_text.h"

namespace zav {

// The error with its message as the dispatch may print it: control
// characters shown (base/terminal_text.h).
Error with_controls_shown(Error error);

}  // namespace zav
