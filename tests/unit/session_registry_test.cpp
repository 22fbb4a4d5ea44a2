// The table of open MCP sessions when it is full: a session in use keeps its
// place, and only one idle past the idle time gives it up to a new session.
#include "mcp_server/protocol/session_registry.h"

#include <gtest/gtest.h>

#include "mcp_server/catalogue/mcp_server.h"

namespace zav::mcp {
namespace {

using namespace std::chrono_literals;

class FullSessionTable : public ::testing::Test {
 protected:
  SessionRegistry registry{[] { return std::make_shared<McpServer>(McpServerServices{}); }, SessionLimits{3, 600s},
                           [this] { return std::chrono::steady_clock::time_point(now); }};
  std::chrono::seconds now{1000};

  std::string open() {
    auto opened = registry.open();
    return opened ? opened->first : "";
  }
};

TEST_F(FullSessionTable, SessionsUsedWithinTheIdleTimeKeepTheirPlace) {
  const std::string a = open(), b = open(), c = open();
  ASSERT_EQ(registry.size(), 3u);
  now += 599s;  // each idle for just under the idle time
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(registry.open()) << i;
  for (const std::string& id : {a, b, c}) EXPECT_TRUE(registry.find(id)) << id;
  EXPECT_EQ(registry.size(), 3u);
}

TEST_F(FullSessionTable, OnlyASessionIdlePastTheIdleTimeGivesUpItsPlace) {
  const std::string a = open();
  now += 100s;
  const std::string b = open(), c = open();
  now += 500s;  // a idle for 600 s, b and c for 500 s
  const std::string d = open();
  ASSERT_FALSE(d.empty());
  EXPECT_FALSE(registry.find(a)) << "the longest idle session made room";
  EXPECT_FALSE(registry.open()) << "the others were used within the idle time";
  EXPECT_TRUE(registry.find(b));
  EXPECT_TRUE(registry.find(c));
  EXPECT_TRUE(registry.find(d));
}

TEST_F(FullSessionTable, ALookupCountsAsAUse) {
  const std::string a = open(), b = open(), c = open();
  now += 550s;
  ASSERT_TRUE(registry.find(a));
  now += 100s;  // b and c idle for 650 s, a for 100 s
  EXPECT_FALSE(open().empty());
  EXPECT_FALSE(open().empty());
  EXPECT_FALSE(registry.open()) << "a was used within the idle time";
  EXPECT_TRUE(registry.find(a));
  EXPECT_FALSE(registry.find(b));
  EXPECT_FALSE(registry.find(c));
}

TEST_F(FullSessionTable, AnEndedSessionFreesItsPlace) {
  const std::string a = open(), b = open(), c = open();
  ASSERT_FALSE(registry.open());
  EXPECT_TRUE(registry.close(b));
  EXPECT_FALSE(open().empty());
  EXPECT_TRUE(registry.find(a));
  EXPECT_TRUE(registry.find(c));
}

// A session whose request came long ago but whose call still runs is in
// use: newcomers take the places of idle ones, never its own; once the call
// ends, the session counts as used then.
TEST_F(FullSessionTable, ASessionWhoseCallRunsIsInUseUntilTheCallEnds) {
  const std::string a = open(), b = open(), c = open();
  auto call = std::make_unique<SessionRegistry::Call>(registry.begin_call(a));
  now += 700s;  // all three idle past the idle time, a's call running
  const std::string d = open(), e = open();
  EXPECT_FALSE(d.empty());
  EXPECT_FALSE(e.empty());
  EXPECT_FALSE(registry.open()) << "the session whose call runs gave up its place";
  now += 700s;
  EXPECT_FALSE(open().empty());
  EXPECT_FALSE(open().empty());
  EXPECT_FALSE(registry.open());
  now += 300s;
  call.reset();  // the call ends: a is used now
  now += 599s;
  EXPECT_FALSE(open().empty());
  EXPECT_FALSE(open().empty());
  EXPECT_FALSE(registry.open()) << "a was used at its call's end, within the idle time";
  now += 1s;
  EXPECT_FALSE(open().empty());
  EXPECT_FALSE(registry.find(a)) << "a, unused since its call ended, made room at last";
  for (const std::string& id : {b, c, d, e}) EXPECT_FALSE(registry.find(id)) << id;
}

TEST_F(FullSessionTable, ACallOfAnEndedSessionMarksNothing) {
  const std::string a = open();
  auto call = std::make_unique<SessionRegistry::Call>(registry.begin_call(a));
  EXPECT_TRUE(registry.close(a));
  auto unknown = std::make_unique<SessionRegistry::Call>(registry.begin_call("unknown"));
  call.reset();
  unknown.reset();
  EXPECT_EQ(registry.size(), 0u);
  const std::string b = open(), c = open(), d = open();
  now += 600s;
  EXPECT_FALSE(open().empty());
}

}  // namespace
}  // namespace zav::mcp
