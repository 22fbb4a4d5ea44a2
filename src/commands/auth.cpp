// `zav auth` (bare: browser sign-in), `auth login`, `auth status`, `auth logout`
// and its alias `deauth`. Every line goes to standard output; no line ever
// shows a token or the password.
#include "commands/auth.h"

#include <iostream>

#include "config/config.h"
#include "tools/cloud/platform_login.h"

namespace zav {
namespace {

// Binds the local callback listener first, because the sign-in page URL is built from it. The URL
// is printed before the browser is opened, so the user can paste it if opening fails. A failure to
// bind or to open ends the sign-in with that error. Otherwise the call blocks until the callback
// arrives or kBrowserLoginWait runs out, and the listener is moved into that wait.
Result<tools::LoginPayload> browser_sign_in(const Config& config) {
  auto listener = tools::bind_login_callback_listener();
  if (!listener) return std::move(listener).error();
  std::string page = tools::login_page_url(config.diagnosis.frontend_url, *listener);
  std::cout << "Opening browser to sign in…\n  " << page
            << "\n\nIf the browser does not open, paste the URL above into your browser.\n";
  if (auto opened = tools::open_login_page(*listener, config.diagnosis.frontend_url); !opened)
    return std::move(opened).error();
  std::cout << "Waiting for login (timeout 5 min, Ctrl+C to cancel)…" << std::endl;
  return tools::wait_for_login_callback(std::move(*listener), tools::kBrowserLoginWait);
}

// Signing in ends offline mode; a failure here does not undo the sign-in.
void leave_offline_mode() {
  (void)update_config([](Config& config) { config.offline = false; });
}

}  // namespace

// A config load error is returned before any sign-in is tried. The password path needs both email
// and password; with only one of them, the browser path is taken. The server override applies only
// to the password path, because the browser path uses the frontend URL from config.
Result<tools::LoginPayload> sign_in_and_store(const ConfigSnapshot& snapshot, const AuthLoginArgs& args) {
  if (snapshot.load_error) return *snapshot.load_error;
  const Config& config = snapshot.config;
  const bool with_password = args.email && args.password;
  Result<tools::LoginPayload> tokens =
      with_password
          ? tools::password_login(args.server.value_or(config.diagnosis.server_url), *args.email, *args.password)
          : browser_sign_in(config);
  if (!tokens) return std::move(tokens).error();
  // Tokens are stored before offline mode ends, so a storage failure returns early and leaves
  // offline mode untouched.
  if (auto stored = set_platform_tokens(tokens->access_token, tokens->refresh_token); !stored)
    return std::move(stored).error();
  leave_offline_mode();
  if (with_password)
    std::cout << "Authenticated as " << *args.email << "\n";
  else
    std::cout << "Authenticated successfully.\n";
  return tokens;
}

CommandOutcome run_auth_login(const AuthLoginArgs& args) {
  auto signed_in = sign_in_and_store(take_config_snapshot(), args);
  if (!signed_in) return std::move(signed_in).error();
  return CommandOutcome::success();
}

// Only the presence of the access token decides the state. The refresh token is reported as saved
// or none, and no token value is ever printed.
CommandOutcome run_auth_status() {
  ConfigSnapshot snapshot = take_config_snapshot();
  if (snapshot.load_error) return *snapshot.load_error;
  const DiagnosisConfig& d = snapshot.config.diagnosis;
  if (d.access_token) {
    std::cout << "Authenticated  (server: " << d.server_url << ")\n"
              << "  access_token : saved\n"
              << "  refresh_token: " << (d.refresh_token ? "saved" : "none") << "\n";
  } else {
    std::cout << "Not authenticated  (server: " << d.server_url << ")\n"
              << "  Run `zav auth login` to sign in.\n";
  }
  return CommandOutcome::success();
}

CommandOutcome run_auth_logout(const AuthLogoutArgs& args) {
  ConfigSnapshot snapshot = take_config_snapshot();
  if (snapshot.load_error) return *snapshot.load_error;
  const DiagnosisConfig& d = snapshot.config.diagnosis;
  // The server comes from the argument or from config. The whole diagnosis config is passed so
  // that sign_out can see the stored tokens, and a failure gains context naming the config.
  if (auto cleared = tools::sign_out(args.server.value_or(d.server_url), d); !cleared)
    return std::move(cleared).error().with_context("failed to clear tokens from config");
  std::cout << "Logged out.\n";
  return CommandOutcome::success();
}

}  // namespace zav
