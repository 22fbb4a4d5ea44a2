#include "mcp_server/oauth/random_token.h"

#include <cstdlib>
#include <cstdio>

#include "platform/crypto.h"

namespace zav::mcp {

std::string random_token(const std::string& prefix) {
  auto hex = platform::random_hex(32);
  if (!hex) {
    // Never hand out a guessable id: without randomness there is no safe answer.
    std::fprintf(stderr, "fatal: the system random generator failed\n");
    std::abort();
  }
  return prefix + *hex;
}

}  // namespace zav::mcp
