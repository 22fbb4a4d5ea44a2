#include "mcp_server/random_token.h"

#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <cstdio>

namespace zav::mcp {

std::string random_token(const std::string& prefix) {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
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
