#include "support/login_pages.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace zav::test {

namespace fs = std::filesystem;

void expect_login_pages_handed_and_gone(const ZavBench& bench, size_t browsers) {
  const std::string opened = read_file(bench.bin() / "opened-urls");
  const std::string page = "file://" + bench.tmp().string() + "/login-[0-9a-f]{32}\\.html\n";
  std::string pages;
  for (size_t i = 0; i < browsers; ++i) pages += page;
  EXPECT_TRUE(std::regex_match(opened, std::regex(pages))) << opened;
  EXPECT_TRUE(fs::is_empty(bench.tmp())) << "a page outlived its sign-in";
}

}  // namespace zav::test
