#pragma once
// The system's cryptographic services: random bytes, SHA-256 and a comparison
// that takes the same time whatever the bytes are.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zav::platform {

// Fills `out` from the system's cryptographic random generator; false when the
// generator fails (the caller must then not hand out anything guessable).
bool fill_random(std::span<unsigned char> out);

// `bytes` bytes of the system's cryptographic random generator as lower-case
// hexadecimal digits; none when the generator fails.
std::optional<std::string> random_hex(size_t bytes);

// True when both texts hold the same bytes. Equal lengths are compared in time
// that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// Base64url without padding (RFC 4648, section 5), as PKCE writes digests;
// empty when libcrypto cannot be loaded.
std::string base64url_unpadded(std::string_view bytes);

// SHA-256 fed in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the digest is not available on this system.
  bool ok() const;
  void update(std::string_view bytes);
  // The digest in lower-case hexadecimal; the hasher is spent afterwards.
  std::string hex_digest();
  // The digest's 32 bytes; the hasher is spent afterwards.
  std::string raw_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zav::platform
