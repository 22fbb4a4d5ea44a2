#pragma once
// The browser sign-in's local end: a listener on 127.0.0.1 with a port the
// system picks, the login page address that sends the browser there, and the
// wait for the platform's redirect that brings the token pair in the query of
// "GET /callback/{random}". The random part is known only to the platform that
// was sent to the login page; any other request on the port, a forged callback
// without it included, gets an error answer and the wait goes on, so a stray
// local request cannot end, spoil or answer the sign-in. At most 32
// connections are served at once: a new one lets the oldest go.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/ending_signals.h"
#include "platform/private_temp_file.h"
#include "tools/cloud/platform_auth.h"

namespace zav::tools {

class LoginCallbackListener {
 public:
  LoginCallbackListener(LoginCallbackListener&&) noexcept;
  LoginCallbackListener& operator=(LoginCallbackListener&&) noexcept;
  ~LoginCallbackListener();  // closes the port

  uint16_t port() const;
  // "http://127.0.0.1:{port}/callback/{random}"
  std::string callback_url() const;
  // Keeps `file` until the port closes, then removes it; Ctrl+C, SIGTERM or
  // SIGHUP meanwhile removes it before the process ends.
  void keep_until_closed(platform::PrivateTempFile file);

  struct State;

 private:
  explicit LoginCallbackListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend Result<LoginCallbackListener> bind_login_callback_listener();
  friend Result<LoginPayload> wait_for_login_callback(LoginCallbackListener listener, std::chrono::seconds wait);
};

inline constexpr std::chrono::seconds kBrowserLoginWait{300};

Result<LoginCallbackListener> bind_login_callback_listener();

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two
// upper-case hexadecimal digits.
std::string url_encode(std::string_view text);

// "{frontend_url}/login?cb={callback URL, encoded}"; `frontend_url` as given.
std::string login_page_url(const std::string& frontend_url, const LoginCallbackListener& listener);

// The token pair in a request target's query ("/callback?access_token=a&..."),
// none unless both tokens are there; `expires_in` is 3600 unless the query
// carries a valid one.
std::optional<LoginPayload> tokens_from_callback_target(std::string_view target);

// Serves the port until a callback brings the tokens or `wait` has passed
// ("login timed out — no browser callback received"). The listener is closed
// when the call returns, whatever the outcome.
Result<LoginPayload> wait_for_login_callback(LoginCallbackListener listener, std::chrono::seconds wait);

}  // namespace zav::tools
