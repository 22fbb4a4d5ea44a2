#pragma once
// The platform's sign-in service seen from the bench: a password exchanged for
// a token pair, a refresh token exchanged for a new pair, the logout notice,
// and the local sign-out that forgets the stored pair. The signed-in state is
// nothing but the pair stored in the configuration's `diagnosis` section.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "config/config.h"

namespace zav::tools {

struct LoginPayload {
  std::string access_token;
  std::string refresh_token;
  uint64_t expires_in = 0;  // read, never used: an expired token shows as a 401
};

struct RefreshPayload {
  std::string access_token;
  std::string refresh_token;
  uint64_t expires_in = 0;
};

inline constexpr std::chrono::seconds kLoginTimeout{15};
inline constexpr std::chrono::seconds kRefreshTimeout{15};
inline constexpr std::chrono::seconds kLogoutTimeout{10};

// Token answers: an object with all three members, strings and an unsigned
// integer; other members are ignored. Nesting past kJsonDepthLimit is refused.
Result<LoginPayload> decode_login_payload(const std::string& text);
Result<RefreshPayload> decode_refresh_payload(const std::string& text);

// POST "{server}/api/auth/login"; `server` is used as given.
Result<LoginPayload> password_login(const std::string& server, const std::string& email, const std::string& password,
                                    std::chrono::seconds timeout = kLoginTimeout);
// POST "{server}/api/auth/refresh".
Result<RefreshPayload> refresh_tokens(const std::string& server, const std::string& refresh_token,
                                      std::chrono::seconds timeout = kRefreshTimeout);
// POST "{server}/api/auth/logout" with the bearer token; whatever happens is
// dropped: the local sign-out never depends on it.
void platform_logout(const std::string& server, const std::string& access_token,
                     std::chrono::seconds timeout = kLogoutTimeout);

// Tells `server` about the logout when `diagnosis` holds an access token, then
// removes the stored pair; the error is the store's.
Status sign_out(const std::string& server, const DiagnosisConfig& diagnosis);

}  // namespace zav::tools
