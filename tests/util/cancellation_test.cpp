/*
 * Checks that cancelling a token reaches its children but not its parent or siblings, that it cuts
 * a sleep short, and that a callback runs at most once and only while its registration lives.
 */
#include "util/cancellation.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace corvella {
namespace {

using namespace std::chrono_literals;

TEST(Cancellation, ParentCancelsChildrenButNotTheOtherWay) {
  CancellationToken parent;
  CancellationToken first = parent.child();
  CancellationToken second = parent.child();
  first.cancel();
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(second.is_cancelled());
  parent.cancel();
  EXPECT_TRUE(second.is_cancelled());
  EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(Cancellation, SleepWakesAtOnceOnCancel) {
  CancellationToken token;
  auto start = std::chrono::steady_clock::now();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  // False means the sleep was cut short, true that the full time passed. The one-second bound
  // leaves ample room for the 20 ms cancel yet rules out the ten-second sleep.
  EXPECT_FALSE(token.sleep_for(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(CancellationToken{}.sleep_for(1ms));
}

TEST(Cancellation, CallbackRunsOnceAndRegistrationEnds) {
  CancellationToken token;
  int calls = 0;
  {
    auto registration = token.on_cancel([&] { ++calls; });
    token.cancel();
    token.cancel();
  }
  EXPECT_EQ(calls, 1);
  CancellationToken other;
  {
    auto registration = other.on_cancel([&] { ++calls; });
  }
  other.cancel();
  EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace corvella
