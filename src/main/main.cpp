/*
 * Installs the fatal terminate handler, then runs the CLI guarded, reporting to standard error.
 */
#include <iostream>

#include "main/fatal_guard.h"
#include "main/run_cli.h"

int main(int argc, char** argv) {
  zav::install_fatal_terminate_handler();
  return zav::run_guarded([&] { return zav::run_cli(argc, argv); }, std::cerr);
}
