// The one total of memory that the server's connections share: room goes to
// claims in the order they asked, a claim that waits is never passed by a
// later one that would fit, and a stopped budget wakes every claim that waits.
#include "mcp_server/http/room_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zav::mcp {
namespace {

using namespace std::chrono_literals;

TEST(RoomBudget, ClaimsAreGrantedFirstComeFirstServed) {
  RoomBudget budget(100);
  std::vector<int> woken;
  Room first = budget.claim(60, [&] { woken.push_back(1); });
  Room large = budget.claim(70, [&] { woken.push_back(2); });
  Room small = budget.claim(30, [&] { woken.push_back(3); });
  EXPECT_TRUE(first.granted());
  EXPECT_FALSE(large.granted()) << "it does not fit beside the first";
  EXPECT_FALSE(small.granted()) << "it fits, but a claim asked before it waits";
  EXPECT_FALSE(budget.claim_now(10).granted()) << "taken at once ahead of a claim that waits";

  first.release();
  EXPECT_TRUE(large.granted());
  EXPECT_TRUE(small.granted());
  EXPECT_EQ(woken, (std::vector<int>{2, 3}));
}

TEST(RoomBudget, AClaimThatLeavesTheLineLetsTheNextGoAhead) {
  RoomBudget budget(100);
  Room first = budget.claim(90, [] {});
  Room waiting = budget.claim(50, [] {});
  bool next_woken = false;
  Room next = budget.claim(10, [&] { next_woken = true; });
  EXPECT_FALSE(next.granted());
  waiting.release();  // its client went away
  EXPECT_TRUE(next.granted());
  EXPECT_TRUE(next_woken);
}

TEST(RoomBudget, AClaimLargerThanTheTotalTakesTheWholeOfIt) {
  RoomBudget budget(100);
  Room whole = budget.claim_now(1000);
  EXPECT_TRUE(whole.granted());
  EXPECT_FALSE(budget.claim_now(1).granted());
  whole.release();
  EXPECT_TRUE(budget.claim_now(100).granted());
}

TEST(RoomBudget, AWaitingThreadGoesOnOnceRoomIsGivenBackOrTheBudgetStops) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "room given back");
    RoomBudget budget(100);
    Room held = budget.claim_now(80);
    std::atomic<bool> returned{false};
    bool granted = false;
    std::thread waiter([&] {
      Room room = budget.claim_waiting(50);
      granted = room.granted();
      returned = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned) << "it went on without room";
    if (stop)
      budget.stop();
    else
      held.release();
    waiter.join();
    EXPECT_EQ(granted, !stop);
  }
}

// A claim shrunk and then released gives back what it held once: after it,
// the total is whole again, no more and no less.
TEST(RoomBudget, AShrunkClaimGivesBackWhatItHeldOnce) {
  RoomBudget budget(100);
  {
    Room body = budget.claim_now(60);
    ASSERT_TRUE(body.granted());
    body.shrink_to(10);
    EXPECT_TRUE(budget.claim_now(90).granted()) << "the room a shrink frees is free";
  }
  Room whole = budget.claim_now(100);
  EXPECT_TRUE(whole.granted());
  EXPECT_FALSE(budget.claim_now(1).granted()) << "more than the total was granted";
  whole.release();
  Room most = budget.claim_now(40);
  Room rest = budget.claim_now(60);
  EXPECT_TRUE(most.granted() && rest.granted());
  EXPECT_FALSE(budget.claim_now(1).granted());
}

// The room a shrink frees goes to the claims that wait for it, in turn.
TEST(RoomBudget, RoomThatAShrinkFreesGoesToTheClaimsThatWait) {
  RoomBudget budget(100);
  Room body = budget.claim_now(100);
  std::vector<int> woken;
  Room first = budget.claim(50, [&] { woken.push_back(1); });
  Room second = budget.claim(40, [&] { woken.push_back(2); });
  Room third = budget.claim(20, [&] { woken.push_back(3); });
  body.shrink_to(10);
  EXPECT_TRUE(first.granted());
  EXPECT_TRUE(second.granted());
  EXPECT_FALSE(third.granted()) << "it does not fit yet";
  EXPECT_EQ(woken, (std::vector<int>{1, 2}));
}

TEST(RoomBudget, DrainedRunsOnlyAfterALargeShareWentBackToNone) {
  int drained = 0;
  RoomBudget budget(100, [&] { ++drained; });
  { Room small = budget.claim_now(20); }
  EXPECT_EQ(drained, 0) << "a quarter or less is no burst";
  {
    Room a = budget.claim_now(20);
    Room b = budget.claim_now(20);
    a.release();
    EXPECT_EQ(drained, 0) << "some room is still held";
  }
  EXPECT_EQ(drained, 1);
}

}  // namespace
}  // namespace zav::mcp
