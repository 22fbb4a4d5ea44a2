/*
 * Gives random bytes from the kernel's getrandom, and SHA-256, constant-time comparison and
 * unpadded base64url through libcrypto functions bound by name at their first use. crypto()
 * resolves the function table once and shares it with every service. When it is null,
 * constant_time_equal answers false, Sha256 reports not ok and ignores input, and
 * base64url_unpadded returns empty text. A Sha256 is built, fed through update any number of
 * times, and then read by one digest call.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "platform/shared_library.h"

namespace zav::platform {
namespace {

// libcrypto is loaded at the first use: mapping and relocating it at every
// start-up costs a short command more than all of its own work.
struct CryptoLibrary {
  int (*memcmp)(const void*, const void*, size_t) = nullptr;
  EVP_MD_CTX* (*md_ctx_new)() = nullptr;
  void (*md_ctx_free)(EVP_MD_CTX*) = nullptr;
  const EVP_MD* (*sha256)() = nullptr;
  int (*digest_init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*) = nullptr;
  int (*digest_update)(EVP_MD_CTX*, const void*, size_t) = nullptr;
  int (*digest_final)(EVP_MD_CTX*, unsigned char*, unsigned int*) = nullptr;
  int (*encode_block)(unsigned char*, const unsigned char*, int) = nullptr;
};

const CryptoLibrary* load() {
  auto so = SharedLibrary::open("libcrypto.so.3");
  if (!so) return nullptr;
  // One table for the process: load runs only once through crypto(), and the table is handed out
  // only when no bind recorded a name in `missing`.
  static CryptoLibrary lib;
  std::string missing;
  so->bind("CRYPTO_memcmp", lib.memcmp, missing);
  so->bind("EVP_MD_CTX_new", lib.md_ctx_new, missing);
  so->bind("EVP_MD_CTX_free", lib.md_ctx_free, missing);
  so->bind("EVP_sha256", lib.sha256, missing);
  so->bind("EVP_DigestInit_ex", lib.digest_init, missing);
  so->bind("EVP_DigestUpdate", lib.digest_update, missing);
  so->bind("EVP_DigestFinal_ex", lib.digest_final, missing);
  so->bind("EVP_EncodeBlock", lib.encode_block, missing);
  return missing.empty() ? &lib : nullptr;
}

// Null when the library cannot be loaded; every service then refuses.
const CryptoLibrary* crypto() {
  // A function-local static, so load runs once even with several threads; a library that failed to
  // load is not tried again, and null then stays the answer.
  static const CryptoLibrary* loaded = load();
  return loaded;
}

}  // namespace

bool fill_random(std::span<unsigned char> out) {
  // The kernel's generator: a session id then needs neither libcrypto loaded
  // nor its generator set up. Large requests may come back in parts.
  size_t filled = 0;
  while (filled < out.size()) {
    // Flags 0 read the kernel's generator and block until it is initialised; a call interrupted by
    // a signal is retried, and a short count only advances `filled`.
    ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

// Each byte gives two digits, high nibble first: bytes 2 holding 0xa3 0x05 gives "a305". Zero
// bytes gives an empty string, as fill_random succeeds on an empty span.
std::optional<std::string> random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (!fill_random(raw)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Only the length can show in the timing. Without libcrypto even equal texts compare unequal.
  if (a.size() != b.size()) return false;
  const CryptoLibrary* lib = crypto();
  return lib && lib->memcmp(a.data(), b.data(), a.size()) == 0;
}

struct Sha256::State {
  // The table is kept with the context, so the destructor frees the context through the same table
  // that made it.
  const CryptoLibrary* lib = crypto();
  EVP_MD_CTX* ctx = nullptr;
  ~State() {
    if (ctx) lib->md_ctx_free(ctx);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const CryptoLibrary* lib = state_->lib;
  if (!lib) return;
  state_->ctx = lib->md_ctx_new();
  // The EVP calls report success as 1. On a failed init the context is freed and nulled, so ok()
  // is false from then on.
  if (state_->ctx && lib->digest_init(state_->ctx, lib->sha256(), nullptr) != 1) {
    lib->md_ctx_free(state_->ctx);
    state_->ctx = nullptr;
  }
}

Sha256::~Sha256() = default;

bool Sha256::ok() const { return state_->ctx != nullptr; }

void Sha256::update(std::string_view bytes) {
  // An unavailable hasher drops its input without a report; callers check ok().
  if (ok() && !bytes.empty()) state_->lib->digest_update(state_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::raw_digest() {
  if (!ok()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalising writes the digest length into `length`, 32 for SHA-256; without ok() the result is
  // empty.
  state_->lib->digest_final(state_->ctx, digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Sha256::hex_digest() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // 32 raw bytes become 64 hex digits; an unavailable hasher gives empty text.
  for (unsigned char b : raw_digest()) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::string base64url_unpadded(std::string_view bytes) {
  const CryptoLibrary* lib = crypto();
  if (!lib) return {};
  // EVP_EncodeBlock writes 4 characters for every started group of 3 bytes and a closing NUL. 32
  // bytes: 4*((32+2)/3)=44 characters plus 1. Those 44 end in one '=', which the loop below
  // strips, leaving 43.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = lib->encode_block(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    // Turns the standard alphabet into the URL-safe one; padding is already gone.
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace zav::platform
