#pragma once
// The private login pages of the browser sign-in, as the stand-in browsers
// (StandinPlatform::browser_script, or any opener that appends what it was
// given to "opened-urls" beside itself) saw them.

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "support/zav_bench.h"

namespace zav::test {

// An opener that records the page it was given and never signs in.
void install_idle_browser(const ZavBench& bench);

// The page handed to the `nth` browser (from 0) once it has been handed one,
// within `limit`.
std::optional<std::filesystem::path> opened_page(const ZavBench& bench, size_t nth, std::chrono::milliseconds limit);

// `browsers` browsers were each handed one private login page of the bench
// ("file://" and a "login-{32 hex digits}.html" in zav's private folder), and
// nothing is left in that folder.
void expect_login_pages_handed_and_gone(const ZavBench& bench, size_t browsers);

}  // namespace zav::test
