#pragma once
// Sign-in as the MCP tools and the commands use it: the browser that shows the
// platform's login page, and `login`, which signs in with a password or through
// the browser and stores the token pair. Nothing here prints.

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/config_snapshot.h"
#include "tools/cloud/login_callback.h"

namespace zav::tools {

// The default browser on the login page of `listener` ("{frontend_url}/login?cb=..."),
// reached through a page in the user's private folder that forwards the browser
// there: the callback's secret path is never on the opener's command line,
// which every user of the machine can read. The page is removed when the
// listener closes, or by Ctrl+C, SIGTERM or SIGHUP during the wait; pages that
// killed sign-ins left behind go first. "failed to open browser" when the page
// cannot be written or the browser cannot start.
Status open_login_page(LoginCallbackListener& listener, const std::string& frontend_url);

// The page that sends a browser on to `url` at once, with a link to click
// where it does not.
std::string forwarding_page(const std::string& url);

// Both given (an empty text counts as given): the password sign-in against the
// snapshot's server; neither: the browser sign-in, waiting up to
// `browser_wait`, the page shown nowhere and a browser that cannot start
// ignored; exactly one: refused before any request. The pair is stored. A
// config.json the snapshot could not read is reported first.
Status login(const ConfigSnapshot& snapshot, const std::optional<std::string>& email,
             const std::optional<std::string>& password, std::chrono::seconds browser_wait = kBrowserLoginWait);

}  // namespace zav::tools
