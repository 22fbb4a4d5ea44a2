#pragma once

namespace zav {

// The program's main function: parse, dispatch, hooks; returns the exit status.
int run_cli(int argc, char** argv);

}  // namespace zav
