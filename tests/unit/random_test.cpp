#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace zav::platform {
namespace {

TEST(Random, FillsEveryByteOfSmallAndLargeRequests) {
  // Large requests come from the generator in parts; every part must be filled.
  for (size_t size : {size_t{1}, size_t{32}, size_t{4096}, size_t{8} << 20}) {
    std::vector<unsigned char> first(size, 0), second(size, 0);
    ASSERT_TRUE(fill_random(first)) << size;
    ASSERT_TRUE(fill_random(second)) << size;
    if (size < 32) continue;
    EXPECT_NE(first, second) << size;
    // A part left unfilled would stay zero: no 32-byte stretch of zeros anywhere.
    const std::vector<unsigned char> zeros(32, 0);
    EXPECT_EQ(std::search(first.begin(), first.end(), zeros.begin(), zeros.end()), first.end()) << size;
  }
}

TEST(Random, HexTextsAreLowerCaseDigitsOfTheAskedLengthAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto hex = random_hex(32);
    ASSERT_TRUE(hex.has_value());
    EXPECT_EQ(hex->size(), 64u);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos) << *hex;
    seen.insert(*hex);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace zav::platform
