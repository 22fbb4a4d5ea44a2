#include "tools/cloud/platform_login.h"

#include "config/config.h"
#include "platform/browser.h"

namespace zav::tools {
namespace {

Result<LoginPayload> browser_sign_in(const Config& config, std::chrono::seconds wait) {
  auto listener = bind_login_callback_listener();
  if (!listener) return std::move(listener).error();
  (void)open_browser(login_page_url(config.diagnosis.frontend_url, *listener));
  return wait_for_login_callback(std::move(*listener), wait);
}

}  // namespace

Status open_browser(const std::string& url) {
  if (auto opened = platform::open_browser(url); !opened)
    return Error(ErrorKind::unavailable, opened.error().message()).with_context("failed to open browser");
  return Status();
}

Status login(const ConfigSnapshot& snapshot, const std::optional<std::string>& email,
             const std::optional<std::string>& password, std::chrono::seconds browser_wait) {
  if (snapshot.load_error) return *snapshot.load_error;
  const Config& config = snapshot.config;
  if (email.has_value() != password.has_value())
    return Error(ErrorKind::invalid_input, "provide both email and password, or neither for browser login");
  Result<LoginPayload> tokens = email ? password_login(config.diagnosis.server_url, *email, *password)
                                      : browser_sign_in(config, browser_wait);
  if (!tokens) return std::move(tokens).error();
  return set_platform_tokens(tokens->access_token, tokens->refresh_token);
}

}  // namespace zav::tools
