#include "tools/cloud/token_refresh.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "platform/exclusive_file.h"
#include "support/bounded_child.h"
#include "support/scoped_env.h"
#include "support/standin_platform.h"
#include "support/unlockable_files.h"
#include "support/zav_bench.h"

namespace zav::tools {
namespace {

using test::StandinPlatform;

class RenewSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("ZAV_CONFIG_DIR", state.path().string());
    pair = platform.issue_tokens("ada@example.com");
    store(pair.access_token, pair.refresh_token);
    platform.expire_access_tokens();
  }

  void store(const std::string& access, const std::optional<std::string>& refresh) {
    Config config = default_config();
    config.diagnosis.server_url = platform.base_url();
    config.diagnosis.access_token = access;
    config.diagnosis.refresh_token = refresh;
    ASSERT_TRUE(save_config(config));
  }

  DiagnosisConfig stored() { return load_diagnosis_config().value(); }

  auto renew(const SessionTokens& rejected) {
    return renew_session(platform.base_url(), rejected, [this] { ++notes; });
  }

  test::TempDir state;
  test::ScopedEnv env;
  StandinPlatform platform;
  StandinPlatform::TokenPair pair;
  int notes = 0;  // times the note before a refresh ran
};

TEST_F(RenewSessionTest, ARefreshStoresTheNewPair) {
  auto renewed = renew({pair.access_token, pair.refresh_token});
  ASSERT_TRUE(renewed);
  EXPECT_TRUE(renewed->stored);
  EXPECT_TRUE(platform.access_token_live(renewed->access_token));
  EXPECT_EQ(stored().access_token, renewed->access_token);
  EXPECT_TRUE(platform.refresh_token_live(*stored().refresh_token));
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(platform.count("/api/auth/refresh"), 1);
}

// Another call renewed the rejected token while this one waited for the lock.
TEST_F(RenewSessionTest, APairStoredMeanwhileIsTakenWithoutARefresh) {
  store("fresh-access", "fresh-refresh");
  auto renewed = renew({pair.access_token, pair.refresh_token});
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->access_token, "fresh-access");
  EXPECT_EQ(notes, 0);
  EXPECT_EQ(platform.count("/api/auth/refresh"), 0);
  EXPECT_EQ(stored().refresh_token, "fresh-refresh");
}

TEST_F(RenewSessionTest, AnEndedSessionRemovesThePairAndSaysWhy) {
  struct Case {
    const char* name;
    std::optional<std::string> call_refresh;   // what the call's snapshot held
    std::optional<std::string> stored_refresh;  // what is stored when the lock is held
    bool refused;
    SessionEnd why;
    int refreshes;
  } cases[] = {
      {"no refresh token in the call", std::nullopt, pair.refresh_token, false, SessionEnd::no_refresh_token, 0},
      {"none stored any more", pair.refresh_token, std::nullopt, false, SessionEnd::renewal_failed, 0},
      {"refresh refused", pair.refresh_token, pair.refresh_token, true, SessionEnd::renewal_failed, 1},
  };
  int refreshes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(pair.access_token, c.stored_refresh);
    if (c.refused) platform.answer_next("/api/auth/refresh", 401, R"({"error":"revoked"})");
    auto renewed = renew({pair.access_token, c.call_refresh});
    ASSERT_FALSE(renewed);
    const auto* ended = std::get_if<SessionEnded>(&renewed.error());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->why, c.why);
    EXPECT_TRUE(ended->cleared);
    EXPECT_FALSE(stored().access_token);
    EXPECT_FALSE(stored().refresh_token);
    refreshes += c.refreshes;
    EXPECT_EQ(platform.count("/api/auth/refresh"), refreshes);
    EXPECT_EQ(notes, refreshes) << "the note comes only before a refresh";
  }
}

TEST_F(RenewSessionTest, AFailureToRemoveThePairIsHandedBack) {
  std::filesystem::remove(config_path());
  std::filesystem::create_directory(config_path());  // read and write both fail
  auto renewed = renew({pair.access_token, std::nullopt});
  ASSERT_FALSE(renewed);
  const auto* ended = std::get_if<SessionEnded>(&renewed.error());
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->why, SessionEnd::no_refresh_token);
  ASSERT_FALSE(ended->cleared);
  EXPECT_TRUE(ended->cleared.error().message().starts_with("Could not read config: "))
      << ended->cleared.error().message();
}

// Giving up on another process's refresh says nothing about the session:
// nothing is asked of the platform and the stored pair stays.
TEST_F(RenewSessionTest, GivingUpOnAnotherProcesssRefreshKeepsThePair) {
  auto other = platform::lock_file(refresh_lock_path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(other);
  auto renewed = renew_session(platform.base_url(), {pair.access_token, pair.refresh_token}, [this] { ++notes; },
                               std::chrono::milliseconds(300));
  ASSERT_FALSE(renewed);
  const auto* locked = std::get_if<RefreshLockNotTaken>(&renewed.error());
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->error.kind(), ErrorKind::timed_out);
  EXPECT_EQ(locked->error.message(), "gave up waiting for another zav process to renew the session: " +
                                         refresh_lock_path().string() + " still locked after 1 s");
  EXPECT_EQ(stored().access_token, pair.access_token);
  EXPECT_EQ(stored().refresh_token, pair.refresh_token);
  EXPECT_EQ(platform.count("/api/auth/refresh"), 0);
  EXPECT_EQ(notes, 0);
}

// Nor does a lock file that nobody can take: the error names it and why.
// Each renewal runs in a child with a limit, so one that waits on the FIFO
// fails the test instead of hanging it; the child tells its error and how
// many notes it gave.
TEST_F(RenewSessionTest, ALockThatCannotBeTakenKeepsThePair) {
  // The limit only turns a hang into a failure; a refusal takes milliseconds.
  constexpr std::chrono::seconds kLimit{20};
  for (const auto& kind : test::unlockable_files()) {
    SCOPED_TRACE(kind.what);
    kind.plant(refresh_lock_path());
    std::optional<std::string> said = test::text_within(kLimit, [&] {
      auto renewed = renew({pair.access_token, pair.refresh_token});
      if (renewed) return std::string("renewed");
      const auto* locked = std::get_if<RefreshLockNotTaken>(&renewed.error());
      if (!locked) return std::string("refused, but not at the lock");
      return locked->error.message() + "; notes: " + std::to_string(notes);
    });
    ASSERT_TRUE(said) << "the renewal did not end within " << kLimit.count() << " s";
    ASSERT_NE(*said, "renewed");
    ASSERT_NE(*said, "refused, but not at the lock");
    EXPECT_EQ(*said, "could not lock " + refresh_lock_path().string() + ": " + kind.reason + "; notes: 0");
    EXPECT_EQ(stored().access_token, pair.access_token);
    EXPECT_EQ(stored().refresh_token, pair.refresh_token);
    std::filesystem::remove(refresh_lock_path());
  }
  // Asked of the stand-in, which runs here: a request from a child counts.
  EXPECT_EQ(platform.count("/api/auth/refresh"), 0);
}

}  // namespace
}  // namespace zav::tools
