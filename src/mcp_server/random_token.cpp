#include "mcp_server/random_token.h"

#include <array>
#include <cstdlib>
#include <cstdio>

#include "platform/crypto.h"

namespace zav::mcp {

std::string random_token(const std::string& prefix) {
  std::array<unsigned char, 32> bytes{};
  if (!platform::fill_random(bytes)) {
    // Never hand out a guessable id: without randomness there is no safe answer.
    std::fprintf(stderr, "fatal: the system random generator failed\n");
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = prefix;
  out.reserve(prefix.size() + 64);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

}  // namespace zav::mcp
