#pragma once
// Opening a web page in the user's default browser.

#include <string>

#include "base/error.h"

namespace zav::platform {

// Starts `xdg-open` (looked up on PATH) with the URL as its one argument, no
// shell in between, its output to the null device, and does not wait for it;
// a thread of its own reaps it when it ends. Whether a browser really opened
// is not known. The error is the system's text.
Status open_browser(const std::string& url);

}  // namespace zav::platform
