#include "platform/standard_input.h"

#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace zav::platform {

Result<std::optional<std::string>> read_standard_input_line() {
  // Through the C library's buffer, which std::cin shares. An error left
  // from an earlier read must not be taken for one of this read.
  if (std::ferror(stdin)) std::clearerr(stdin);
  std::string line;
  for (;;) {
    int c = std::getc(stdin);
    if (c == '\n') return std::optional<std::string>(std::move(line));
    if (c != EOF) {
      line += static_cast<char>(c);
      continue;
    }
    if (std::ferror(stdin)) {
      int error = errno;
      std::clearerr(stdin);
      return Error(ErrorKind::io, os_error_text(error));
    }
    if (line.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(line));
  }
}

}  // namespace zav::platform
