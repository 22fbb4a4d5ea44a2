#pragma once
// Terminal facts the program's output styling depends on.

namespace zav::platform {

// Whether standard output is a terminal.
bool stdout_is_terminal();

}  // namespace zav::platform
