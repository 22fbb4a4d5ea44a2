#include "main/run_cli.h"

int main(int argc, char** argv) { return zav::run_cli(argc, argv); }
