/*
 * Drives the browser sign-in and the `login` entry point. `login` picks either the password
 * exchange or `browser_sign_in`. `browser_sign_in` binds the callback listener first, opens the
 * login page through a forwarding file, then waits on that listener for the token pair. Either way
 * the pair is stored. The forwarding file's content comes from `forwarding_page` and its address
 * from `file_url`, and the file is handed to the listener so that it lasts until the listener
 * closes.
 */
#include "tools/cloud/platform_login.h"

#include <fmt/format.h>

#include <filesystem>

#include "config/config.h"
#include "platform/browser.h"

namespace zav::tools {
namespace {

constexpr const char* kLoginPagePrefix = "login-";
constexpr const char* kLoginPageSuffix = ".html";

// Escapes the five characters that could end or break a quoted attribute, so "a&b" becomes
// "a&amp;b"; the result is safe inside both the meta refresh and the href.
std::string html_attribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// "file://" and the path, every byte but "/" and the unreserved ones encoded.
std::string file_url(const std::filesystem::path& path) {
  std::string out = "file://";
  for (char c : path.string()) {
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (kept)
      out += c;
    else
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

Result<LoginPayload> browser_sign_in(const Config& config, std::chrono::seconds wait) {
  auto listener = bind_login_callback_listener();
  if (!listener) return std::move(listener).error();
  (void)open_login_page(*listener, config.diagnosis.frontend_url);
  return wait_for_login_callback(std::move(*listener), wait);
}

}  // namespace

std::string forwarding_page(const std::string& url) {
  std::string attribute = html_attribute(url);
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + attribute + "\"><title>zav</title></head><body>"
         "<a href=\"" + attribute + "\">Continue to sign in</a></body></html>";
}

Status open_login_page(LoginCallbackListener& listener, const std::string& frontend_url) {
  // Pages of sign-ins that were killed while they waited; a waiting one holds its own.
  platform::remove_abandoned_private_files(kLoginPagePrefix, kLoginPageSuffix);
  auto page = platform::PrivateTempFile::create(kLoginPagePrefix, kLoginPageSuffix,
                                                forwarding_page(login_page_url(frontend_url, listener)));
  if (!page) return Error(ErrorKind::io, page.error().message()).with_context("failed to open browser");
  // The address is taken here because the page moves into the listener on the next line, and from
  // then on the listener owns and removes it.
  std::string page_url = file_url(page->path());
  listener.keep_until_closed(std::move(*page));
  if (auto opened = platform::open_browser(page_url); !opened)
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
  // The tokens' `expires_in` is not stored, and the result is the store's status.
  return set_platform_tokens(tokens->access_token, tokens->refresh_token);
}

}  // namespace zav::tools
