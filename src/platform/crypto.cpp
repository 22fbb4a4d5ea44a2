#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/shared_library.h"

namespace zav::platform {
namespace {

// libcrypto is loaded at the first use: mapping and relocating it at every
// start-up costs a short command more than all of its own work.
struct CryptoLibrary {
  int (*rand_bytes)(unsigned char*, int) = nullptr;
  int (*memcmp)(const void*, const void*, size_t) = nullptr;
  EVP_MD_CTX* (*md_ctx_new)() = nullptr;
  void (*md_ctx_free)(EVP_MD_CTX*) = nullptr;
  const EVP_MD* (*sha256)() = nullptr;
  int (*digest_init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*) = nullptr;
  int (*digest_update)(EVP_MD_CTX*, const void*, size_t) = nullptr;
  int (*digest_final)(EVP_MD_CTX*, unsigned char*, unsigned int*) = nullptr;
};

const CryptoLibrary* load() {
  auto so = SharedLibrary::open("libcrypto.so.3");
  if (!so) return nullptr;
  static CryptoLibrary lib;
  std::string missing;
  so->bind("RAND_bytes", lib.rand_bytes, missing);
  so->bind("CRYPTO_memcmp", lib.memcmp, missing);
  so->bind("EVP_MD_CTX_new", lib.md_ctx_new, missing);
  so->bind("EVP_MD_CTX_free", lib.md_ctx_free, missing);
  so->bind("EVP_sha256", lib.sha256, missing);
  so->bind("EVP_DigestInit_ex", lib.digest_init, missing);
  so->bind("EVP_DigestUpdate", lib.digest_update, missing);
  so->bind("EVP_DigestFinal_ex", lib.digest_final, missing);
  return missing.empty() ? &lib : nullptr;
}

// Null when the library cannot be loaded; every service then refuses.
const CryptoLibrary* crypto() {
  static const CryptoLibrary* loaded = load();
  return loaded;
}

}  // namespace

bool fill_random(std::span<unsigned char> out) {
  const CryptoLibrary* lib = crypto();
  return lib && lib->rand_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const CryptoLibrary* lib = crypto();
  return lib && lib->memcmp(a.data(), b.data(), a.size()) == 0;
}

struct Sha256::State {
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
  if (state_->ctx && lib->digest_init(state_->ctx, lib->sha256(), nullptr) != 1) {
    lib->md_ctx_free(state_->ctx);
    state_->ctx = nullptr;
  }
}

Sha256::~Sha256() = default;

bool Sha256::ok() const { return state_->ctx != nullptr; }

void Sha256::update(std::string_view bytes) {
  if (ok() && !bytes.empty()) state_->lib->digest_update(state_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  if (!ok()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  state_->lib->digest_final(state_->ctx, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace zav::platform
