// Parked connection tests: their 900-second life on an injected clock, the 8-entry limit, and reading
// versus taking.

#include <gtest/gtest.h>

#include "connections/parked_probes.hpp"
#include "util/random.hpp"

namespace corvella::connections {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when a test changes now. The reader captures this object's address, so
// the clock must outlive the ParkedProbes that uses it and must not be moved; the tests declare it
// first for that reason.
struct ManualClock {
  ParkedProbes::Clock::time_point now{};
  ParkedProbes::Now reader() {
    return [this] { return now; };
  }
};

ProbeParams params(const std::string& host) {
  return ProbeParams{host, 5432, "vireon", "praxis", "secret-" + host, "require"};
}

TEST(ParkedProbes, ReadsLeaveItParkedAndTakeRemovesIt) {
  ManualClock clock;
  ParkedProbes parked(clock.reader());
  const std::string id = parked.park(params("a"), "100234");
  EXPECT_TRUE(is_uuid(id));
  // The id is handed out already in canonical form, so it can be compared as plain text.
  EXPECT_EQ(id, *canonical_uuid(id));
  EXPECT_EQ(parked.write_target(id), (WriteTarget{"a", 5432, "vireon", "praxis", "100234"}));
  EXPECT_EQ(parked.peek_secret(id), "secret-a");
  EXPECT_EQ(parked.peek_kundennummer(id), "100234");
  EXPECT_EQ(parked.take(id), params("a"));
  EXPECT_EQ(parked.take(id), std::nullopt);
  EXPECT_EQ(parked.peek_secret("unknown"), std::nullopt);
}

TEST(ParkedProbes, LivesFor899SecondsNotFor900) {
  ManualClock clock;
  ParkedProbes parked(clock.reader());
  const std::string id = parked.park(params("a"), "1");
  // 899.999 s after parking; the next step of 1 ms lands exactly on 900 s, which already counts as
  // expired.
  clock.now += 899s + 999ms;
  EXPECT_EQ(parked.write_target(id)->host, "a");
  EXPECT_EQ(parked.peek_secret(id), "secret-a");
  clock.now += 1ms; // 900 s
  EXPECT_EQ(parked.write_target(id), std::nullopt);
  EXPECT_EQ(parked.peek_kundennummer(id), std::nullopt);
  // Reads hide an expired entry but do not erase it, so it still counts until a take or a later
  // park removes it.
  EXPECT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked.take(id), std::nullopt); // removes the expired entry
  EXPECT_EQ(parked.size(), 0u);
}

TEST(ParkedProbes, AParkPrunesExpiredEntries) {
  ManualClock clock;
  ParkedProbes parked(clock.reader());
  parked.park(params("old"), "1");
  clock.now += 900s;
  const std::string fresh = parked.park(params("new"), "2");
  EXPECT_EQ(parked.size(), 1u);
  EXPECT_TRUE(parked.peek_secret(fresh));
}

TEST(ParkedProbes, TheNinthParkEvictsTheOldest) {
  ManualClock clock;
  ParkedProbes parked(clock.reader());
  std::vector<std::string> ids;
  // The steps of one second give each entry its own age. The ninth park happens at 8 s, far from
  // expiry, so the loss of the first entry can only come from the limit.
  for (int i = 0; i < 9; ++i) {
    ids.push_back(parked.park(params("h" + std::to_string(i)), std::to_string(i)));
    clock.now += 1s;
  }
  EXPECT_EQ(parked.size(), 8u);
  EXPECT_EQ(parked.peek_kundennummer(ids[0]), std::nullopt);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(parked.peek_kundennummer(ids[i]), std::to_string(i)) << i;
}

} // namespace
} // namespace corvella::connections
