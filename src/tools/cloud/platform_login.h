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

// The default browser on `url`; "failed to open browser" when it cannot start.
Status open_browser(const std::string& url);

// Both given (an empty text counts as given): the password sign-in against the
// snapshot's server; neither: the browser sign-in, waiting up to
// `browser_wait`, the page shown nowhere and a browser that cannot start
// ignored; exactly one: refused before any request. The pair is stored. A
// config.json the snapshot could not read is reported first.
Status login(const ConfigSnapshot& snapshot, const std::optional<std::string>& email,
             const std::optional<std::string>& password, std::chrono::seconds browser_wait = kBrowserLoginWait);

}  // namespace zav::tools
