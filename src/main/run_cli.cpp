#include "main/run_cli.h"

#include <cstdio>
#include <string>

#include "config/version.h"

namespace zav {

int run_cli(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--version" || std::string(argv[1]) == "-V")) {
    std::printf("zav %s\n", kVersion);
    return 0;
  }
  std::fprintf(stderr, "usage: zav <command>\n");
  return 2;
}

}  // namespace zav
