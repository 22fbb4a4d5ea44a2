#include "support/login_pages.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace zav::test {

namespace fs = std::filesystem;

namespace {

// A missing file gives an empty list; the error_code overload keeps exists from throwing.
std::vector<std::string> opened_lines(const ZavBench& bench) {
  std::error_code ec;
  if (!fs::exists(bench.bin() / "opened-urls", ec)) return {};
  std::istringstream text(read_file(bench.bin() / "opened-urls"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);)
    if (!text.eof()) lines.push_back(line);  // a line still being written is not counted
  return lines;
}

std::string page_pattern(const ZavBench& bench) {
  // The regex for one log line: the tmp path, "login-", 32 lowercase hex digits, ".html" and a
  // newline.
  return "file://" + bench.tmp().string() + "/login-[0-9a-f]{32}\\.html\n";
}

}  // namespace

void install_idle_browser(const ZavBench& bench) {
  // Appends all its arguments joined by spaces, plus a newline, to opened-urls in its own folder,
  // and does nothing else.
  write_script(bench.bin() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/opened-urls\"\n");
}

// Polls every 20 ms. A line that is present but not a file URL returns nullopt at once, without
// waiting further.
std::optional<fs::path> opened_page(const ZavBench& bench, size_t nth, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::string> lines = opened_lines(bench);
    if (lines.size() > nth) {
      const std::string& url = lines[nth];
      if (!url.starts_with("file://")) return std::nullopt;
      return fs::path(url.substr(7));
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void expect_login_pages_handed_and_gone(const ZavBench& bench, size_t browsers) {
  const std::string opened = read_file(bench.bin() / "opened-urls");
  std::string pages;
  for (size_t i = 0; i < browsers; ++i) pages += page_pattern(bench);
  // regex_match must cover the whole log, so the log holds exactly `browsers` matching lines and
  // nothing else. With zero browsers, the log must be empty.
  EXPECT_TRUE(std::regex_match(opened, std::regex(pages))) << opened;
  EXPECT_TRUE(fs::is_empty(bench.tmp())) << "a page outlived its sign-in";
}

}  // namespace zav::test
