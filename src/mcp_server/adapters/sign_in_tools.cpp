// The sign-in tools: password or browser sign-in, the wait that completes a
// browser sign-in, the stored sign-in's status, logout, local clearing, and
// sign-in again with the Claude Code registration renewed.
#include <mutex>

#include "config/config.h"
#include "config/config_snapshot.h"
#include "mcp_server/catalogue/tool_catalogue.h"
#include "mcp_server/catalogue/tool_context.h"
#include "mcp_server/catalogue/tool_params.h"
#include "mcp_server/protocol/worker_thread.h"
#include "tools/upkeep/claude_code.h"
#include "tools/cloud/platform_auth.h"
#include "tools/cloud/platform_login.h"

namespace zav::mcp {
namespace {

// Fallback answer handed to run_on_worker_thread by both password sign-in paths, authenticate and
// auth_reconnect.
constexpr const char* kAuthPanicked = "ERROR: auth thread panicked";
// Returned when exactly one of email and password is given. For example, an email with no password
// gets this text.
constexpr const char* kProvideBoth = "ERROR: provide both email and password, or neither for browser login";

std::string error_text(const Error& e) { return "ERROR: " + e.message(); }

std::string run_password_login(const ConfigSnapshot& snapshot, const std::string& email, const std::string& password) {
  Status signed_in = tools::login(snapshot, email, password);
  return signed_in ? "OK: authenticated" : error_text(signed_in.error());
}

// The configuration's load error is checked first, because sign_out needs the diagnosis server URL
// and settings from that configuration.
std::string auth_logout_thread_body(const ConfigSnapshot& snapshot) {
  if (snapshot.load_error) return error_text(*snapshot.load_error);
  const DiagnosisConfig& d = snapshot.config.diagnosis;
  if (auto cleared = tools::sign_out(d.server_url, d); !cleared) return error_text(cleared.error());
  return "OK: logged out";
}

// The registered URL is read before re-registering, so both manual commands can quote it. A failed
// registration falls out of the switch to the final command, as does any other value.
std::string registration_note() {
  const std::string url = tools::registered_mcp_url();
  switch (tools::reregister_with_claude_code()) {
    case tools::ClaudeRegistration::cli_not_found:
      return "`claude` CLI not found — register manually: claude mcp add --scope user --transport http zav " + url;
    case tools::ClaudeRegistration::registered:
      return "Re-registered with Claude Code.";
    case tools::ClaudeRegistration::failed:
      break;
  }
  return "Could not re-register; run: claude mcp add --scope user --transport http zav " + url;
}


// There are two paths. With email and password, a password sign-in runs on a worker thread and
// finishes at once. With neither, a browser sign-in starts and is left pending in the process-wide
// slot for complete_authentication to finish.
std::string authenticate(const ToolContext& context, AuthLoginParams params) {
  if (params.email.has_value() != params.password.has_value()) return kProvideBoth;
  if (params.email)
    return run_on_worker_thread([&] { return run_password_login(context.snapshot, *params.email, *params.password); },
                                kAuthPanicked);

  // The browser path needs the frontend URL, so an unreadable configuration stops it before any
  // port is bound.
  if (context.snapshot.load_error) return error_text(*context.snapshot.load_error);
  auto listener = tools::bind_login_callback_listener();
  if (!listener) return error_text(listener.error());
  std::string page = tools::login_page_url(context.snapshot.config.diagnosis.frontend_url, *listener);
  (void)tools::open_login_page(*listener, context.snapshot.config.diagnosis.frontend_url);
  // Moved into a shared pointer so the slot, which every session shares, owns the listener.
  auto parked = std::make_shared<tools::LoginCallbackListener>(std::move(*listener));
  std::shared_ptr<tools::LoginCallbackListener> replaced;
  {
    std::lock_guard lock(context.pending_login.mutex);
    // The swap is done under the slot's mutex, so the process keeps at most one pending browser
    // sign-in. The displaced listener is kept so it is destroyed only after the lock is dropped.
    replaced = std::exchange(context.pending_login.listener, std::move(parked));
  }
  replaced.reset();  // the earlier sign-in's port closes now
  return "OK: browser opened for login. After you sign in, call complete_authentication. If the browser did not "
         "open, visit: " +
         page;
}

// The listener is moved out of the slot whether or not the wait then succeeds. Any later call,
// including a retry after a timeout, therefore needs a fresh authenticate.
std::string complete_authentication(const ToolContext& context, CompleteAuthParams params) {
  std::shared_ptr<tools::LoginCallbackListener> listener;
  {
    std::lock_guard lock(context.pending_login.mutex);
    listener = std::move(context.pending_login.listener);
  }
  if (!listener) return "ERROR: no pending browser login — call authenticate (with no email/password) first";
  auto tokens = tools::wait_for_login_callback(std::move(*listener), std::chrono::seconds(params.timeout));
  if (!tokens) return error_text(tokens.error());
  // Tokens are only saved once the callback has delivered both of them.
  if (auto stored = set_platform_tokens(tokens->access_token, tokens->refresh_token); !stored)
    return "ERROR: could not save tokens: " + stored.error().message();
  return "OK: authenticated";
}

// Reports only whether the configuration snapshot holds an access token. The server is not asked.
std::string auth_status(const ToolContext& context) {
  if (context.snapshot.load_error) return error_text(*context.snapshot.load_error);
  return context.snapshot.config.diagnosis.access_token ? "OK: authenticated"
                                                : "ERROR: not authenticated — run `zav auth login`";
}

// The configuration check runs inside the worker body, so a load error also comes back through the
// worker.
std::string auth_logout(const ToolContext& context) {
  return run_on_worker_thread([&] { return auth_logout_thread_body(context.snapshot); },
                              "ERROR: logout thread panicked");
}

// A failure to clear the platform tokens is ignored. Only a failure to clear the MCP tokens is
// reported, and no server is called.
std::string auth_clear(const ToolContext&) {
  (void)clear_platform_tokens();
  if (auto cleared = clear_mcp_tokens(); !cleared) return error_text(cleared.error());
  return "OK: tokens cleared";
}

// The email and password go to tools::login as they arrived, with no both-or-neither check. The
// Claude Code registration is renewed only after a successful sign-in.
std::string auth_reconnect(const ToolContext& context, AuthLoginParams params) {
  std::string failed = run_on_worker_thread(
      [&]() -> std::string {
        Status signed_in = tools::login(context.snapshot, params.email, params.password);
        return signed_in ? std::string() : error_text(signed_in.error());
      },
      kAuthPanicked);
  // The worker returns an empty text on success, so any text here is the error answer.
  if (!failed.empty()) return failed;
  return "OK: reconnected. " + registration_note() + " Restart Claude Code to pick up the new connection.";
}

}  // namespace

// Six rows. authenticate and auth_reconnect share the AuthLoginParams schema, and auth_clear,
// auth_logout and auth_status take no parameters.
std::vector<ToolRow> sign_in_tools() {
  return {
      tool<AuthLoginParams, authenticate>("authenticate",
          "Log in to the zav diagnosis server. Provide email+password for a direct login, or omit both to open "
          "the browser login page — then call complete_authentication once you have signed in."),
      tool<CompleteAuthParams, complete_authentication>("complete_authentication",
          "Wait for a browser login started by authenticate() to complete and save the tokens. Optional timeout "
          "in seconds (default 120)."),
      tool<auth_clear>("auth_clear",
          "Force-clear stored auth tokens locally without calling the server. Use when the server is "
          "unreachable or tokens are corrupted."),
      tool<AuthLoginParams, auth_reconnect>("auth_reconnect",
          "Re-authenticate with the diagnosis server and re-register the MCP connection in Claude Code. Provide "
          "email+password for direct login, or omit both for browser OAuth. Restart Claude Code afterwards."),
      tool<auth_logout>("auth_logout",
          "Log out from the zav diagnosis server and clear stored tokens."),
      tool<auth_status>("auth_status",
          "Return authentication status for the zav diagnosis server. Call this before `repair` to "
          "check whether the user is logged in."),
  };
}

}  // namespace zav::mcp
