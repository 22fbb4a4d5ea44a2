/*
 * Checks sha256_hex_of_file on written files and published_sha256 on the text of a checksum list.
 * The first test rewrites one temporary file for each case, hashes it and compares the result with
 * a pinned digest where one is given. The second builds lines of sums and names in several
 * spellings and looks names up in them.
 */
#include "tools/upkeep/checksum.h"

#include <gtest/gtest.h>

#include "support/zav_bench.h"

namespace zav::tools {

TEST(Checksum, Sha256OfFiles) {
  test::TempDir dir;
  struct Case {
    std::string content;
    std::string hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(200000, 'a'), ""},
  };
  // A case whose hex is empty, here the 200000-byte file, is checked only for a 64-character
  // digest.
  for (auto& c : cases) {
    test::write_file(dir.path() / "f", c.content);
    auto sum = sha256_hex_of_file(dir.path() / "f");
    ASSERT_TRUE(sum.ok());
    if (!c.hex.empty()) {
      EXPECT_EQ(*sum, c.hex);
    }
    EXPECT_EQ(sum->size(), 64u);
  }
  // After the loop the file holds the 200000 'a' bytes, so its sum must differ from the digest of
  // "abc".
  EXPECT_NE(*sha256_hex_of_file(dir.path() / "f"), cases[1].hex);
  EXPECT_FALSE(sha256_hex_of_file(dir.path() / "missing").ok());
}

TEST(Checksum, PublishedListLookup) {
  const std::string a(64, 'a'), B(64, 'B'), b(64, 'b');
  // Lines are separated by two spaces or by " *", and the second line ends in CR LF.
  const std::string list = a + "  arduino-cli_1.0_Linux_64bit.tar.gz\n" + B + " *arduino-cli_latest_Linux_64bit.tar.gz\r\n" +
                           "short  other.zip\n" + std::string(64, 'z') + "  bad.zip\n";
  struct Case {
    const char* name;
    std::optional<std::string> sum;
  } cases[] = {
      {"arduino-cli_1.0_Linux_64bit.tar.gz", a},
      {"arduino-cli_latest_Linux_64bit.tar.gz", b},  // lower-cased, binary mark and CR dropped
      {"arduino-cli_latest_Linux_64bit", std::nullopt},
      {"other.zip", std::nullopt},  // not a 64-digit sum
      {"bad.zip", std::nullopt},    // not hexadecimal
      {"", std::nullopt},
  };
  // A name is found only on an exact match: a prefix of a listed name, or an empty name, gives
  // nullopt.
  for (const auto& c : cases) EXPECT_EQ(published_sha256(list, c.name), c.sum) << c.name;
}

}  // namespace zav::tools
