/*
 * Checks cli_from_matches, which turns a tree of parsed matches into a Cli record. The helpers
 * build a root named "zav" that holds one chosen subcommand, and each subcommand carries a map
 * from argument id to its text values. Each test checks either the filled record or the exact
 * error message the conversion returns.
 */
#include "main/cli_from_matches.h"

#include <gtest/gtest.h>

namespace zav {
namespace {

// Wraps the chosen command as the only subcommand of the "zav" root.
Matches top(Matches chosen) {
  Matches root;
  root.name = "zav";
  root.subcommand.push_back(std::move(chosen));
  return root;
}

Matches command(std::string name, std::map<std::string, std::vector<std::string>> values = {}) {
  Matches m;
  m.name = std::move(name);
  m.values = std::move(values);
  return m;
}

// Returns an empty string if the conversion succeeds, so the EXPECT_EQ that follows also fails.
std::string conversion_error(const Matches& matches) {
  Result<Cli> cli = cli_from_matches(matches);
  EXPECT_FALSE(cli.ok());
  return cli.ok() ? "" : cli.error().message();
}

TEST(CliFromMatches, NoSubcommandIsAnError) {
  // The same message comes back for a root with no subcommand and for an "ota" with none of its
  // own.
  EXPECT_EQ(conversion_error(command("zav")), "a subcommand is required but one was not provided");
  EXPECT_EQ(conversion_error(top(command("ota"))), "a subcommand is required but one was not provided");
}

TEST(CliFromMatches, UnknownSubcommandIsNamed) {
  EXPECT_EQ(conversion_error(top(command("frobnicate"))), "the subcommand 'frobnicate' wasn't recognized");
  Matches ota = command("ota");
  ota.subcommand.push_back(command("rollback"));
  EXPECT_EQ(conversion_error(top(ota)), "the subcommand 'rollback' wasn't recognized");
}

TEST(CliFromMatches, MissingRequiredOrAlwaysPresentValueNamesTheId) {
  // Only the first missing id is named. "mcp" with "host" given but no "port" names "port".
  EXPECT_EQ(conversion_error(top(command("compile"))), "the following required argument was not provided: file");
  EXPECT_EQ(conversion_error(top(command("init"))), "the following required argument was not provided: baud");
  EXPECT_EQ(conversion_error(top(command("fleet"))),
            "the following required argument was not provided: interval");
  EXPECT_EQ(conversion_error(top(command("mcp", {{"host", {"h"}}}))),
            "the following required argument was not provided: port");
}

TEST(CliFromMatches, FillsFieldsByIdAndLeavesOthersAbsent) {
  // Values arrive as text. "57600" becomes the unsigned baud, and members that are not in the map
  // stay empty.
  Result<Cli> cli = cli_from_matches(top(command("flash", {{"file", {"a.ino"}}, {"baud", {"57600"}}})));
  ASSERT_TRUE(cli.ok());
  const auto& f = std::get<FlashArgs>(cli->command);
  EXPECT_EQ(f.file, "a.ino");
  EXPECT_EQ(f.baud, 57600u);
  EXPECT_FALSE(f.port);
  EXPECT_FALSE(f.board);
  EXPECT_FALSE(f.manual_reset);
}

TEST(CliFromMatches, AValueOutsideItsWidthIsAnError) {
  // 65536 does not fit the width of "port", so the error quotes both the text and the id.
  EXPECT_EQ(conversion_error(top(command("mcp", {{"host", {"h"}}, {"port", {"65536"}}}))),
            "invalid value '65536' for 'port'");
}

}  // namespace
}  // namespace zav
