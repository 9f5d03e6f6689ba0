// The plan cache on clocks the test moves, and the one-at-a-time import slot.

#include "forms/plan_cache.hpp"

#include <atomic>
#include <barrier>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "forms/import_slot.hpp"
#include "support/log_capture.hpp"

namespace corvella::forms {
namespace {

using namespace std::chrono_literals;

// Clocks that stand still until the test moves them.
struct TestClocks {
  // Ages are measured on this clock and ids are made from the wall clock below, so a test can move
  // either without touching the other.
  std::chrono::steady_clock::time_point monotonic{std::chrono::hours(1)};
  std::chrono::system_clock::time_point wall{std::chrono::seconds(1'766'000'000)};
  // Each store reads a new wall time unless the test holds it.
  bool advance_wall = true;

  // The closures refer back to this object and read its members at each call. That is how a cache
  // sees time moved after it was built, and why the clocks must be declared before the cache and
  // stay where they are.
  PlanClocks clocks() {
    return PlanClocks{[this] { return monotonic; },
                      [this] {
                        // The reading is taken before the step, so the first store sees the
                        // starting time and the next one a millisecond more.
                        const auto now = wall;
                        if (advance_wall) wall += 1ms;
                        return now;
                      }};
  }
};

Json plan(int n) {
  // The number goes into the Kürzel, so plans with different numbers never compare equal and a
  // mix-up between ids shows.
  return Json{{"kuerzel", "K" + std::to_string(n)}, {"pages", Json::array({Json::object()})}};
}

// Counts occurrences that do not overlap, as each search starts behind the last hit. The part must
// not be empty, or the search would stay at the same place forever.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(PlanIds, AreMadeFromTheWallClock) {
  using std::chrono::system_clock;
  // A time before the epoch gives the number 0 instead of wrapping around to a huge one.
  EXPECT_EQ(plan_id_number(system_clock::time_point(-1s)), 0u);
  EXPECT_EQ(plan_id_text(0), "fp_0");
  // x = 1 << 32 | 5: (x * golden ratio mod 2^64) >> 16.
  const std::uint64_t x = (std::uint64_t{1} << 32) | 5;
  // The seconds fill the upper 32 bits and the nanoseconds the lower ones. The product wraps at 64
  // bits, and shifting it by 16 leaves 48 bits, which is at most the 12 hex digits the pattern
  // below allows.
  EXPECT_EQ(plan_id_number(system_clock::time_point(1s + 5ns)), (x * 0x9e3779b97f4a7c15ULL) >> 16);
  const std::regex shape("fp_[0-9a-f]{1,12}");
  for (auto at : {0s, 1s, 1'766'000'000s, 4'000'000'000s}) {
    const std::string id = plan_id_text(plan_id_number(system_clock::time_point(at + 123'456'789ns)));
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
  }
}

TEST(PlanCache, HoldsAPlanUnchangedUnderItsExactIdUntilItExpires) {
  TestClocks time;
  PlanCache cache(time.clocks());
  Json stored = plan(1);
  // A plan_id inside the plan is ordinary content: it neither becomes the id nor gets overwritten.
  stored["plan_id"] = "kept as it came";
  const std::string id = cache.store(stored);
  EXPECT_TRUE(std::regex_match(id, std::regex("fp_[0-9a-f]{1,12}"))) << id;
  EXPECT_EQ(cache.get(id), stored);
  // The lookup neither trims nor folds case, unlike note_approved, which trims the id it is given.
  EXPECT_EQ(cache.get(id + " "), std::nullopt);
  EXPECT_EQ(cache.get("FP_" + id.substr(3)), std::nullopt);

  cache.note_approved(id);
  // One second short of the limit of 1800. The reads at this age do not renew the plan, since a
  // single second more ends it.
  time.monotonic += 1799s;
  EXPECT_EQ(cache.get(id), stored);
  EXPECT_EQ(cache.approved(), id);
  time.monotonic += 1s;
  EXPECT_EQ(cache.approved(), std::nullopt);
  EXPECT_EQ(cache.get(id), std::nullopt);
  // An expired plan is reported as not held, the same as an id that never existed.
  EXPECT_EQ(cache.claim_for_send(id), Claim::NotHeld);
  EXPECT_EQ(cache.held(), 0u);
}

TEST(PlanCache, ExpiryIsPrunedOnEveryAccessThatPrunes) {
  struct Case {
    const char* name;
    std::function<bool(PlanCache&, const std::string&)> still_there;
  };
  const Case cases[] = {
      {"get", [](PlanCache& c, const std::string& id) { return c.get(id).has_value(); }},
      {"approved",
       [](PlanCache& c, const std::string& id) {
         // The note is made after the clock has moved, so an expired plan is noted here and must
         // still not come back as approved.
         c.note_approved(id);
         return c.approved().has_value();
       }},
      {"claim_for_send", [](PlanCache& c, const std::string& id) { return c.claim_for_send(id) == Claim::Claimed; }},
  };
  for (const auto& c : cases) {
    for (const auto age : {1799s, 1800s, 1801s}) {
      // A fresh cache for each age and access, so that no earlier access can have removed the plan
      // already.
      TestClocks time;
      PlanCache cache(time.clocks());
      const std::string id = cache.store(plan(1));
      time.monotonic += age;
      EXPECT_EQ(c.still_there(cache, id), age < 1800s) << c.name << " after " << age.count() << " s";
    }
  }
}

TEST(PlanCache, ANinthPlanEvictsTheOldestRunPlanClaimedOrNot) {
  TestClocks time;
  PlanCache cache(time.clocks());
  std::vector<std::string> ids;
  for (int n = 0; n < 8; ++n) {
    ids.push_back(cache.store(plan(n)));
    // Only plans that have been run fall under the usual limit of 8; without this note the ninth
    // store would evict nothing.
    ASSERT_TRUE(cache.note_run(ids.back()));
    time.monotonic += 1s;
  }
  ASSERT_EQ(cache.claim_for_send(ids[0]), Claim::Claimed);
  test::LogCapture log;
  const std::string ninth = cache.store(plan(8));
  EXPECT_EQ(cache.held(), 8u);
  EXPECT_EQ(cache.get(ids[0]), std::nullopt);
  // The claim went with the plan: the answer is NotHeld, not AlreadySent.
  EXPECT_EQ(cache.claim_for_send(ids[0]), Claim::NotHeld);
  for (int n = 1; n < 8; ++n) EXPECT_EQ(cache.get(ids[n]), plan(n)) << n;
  EXPECT_EQ(cache.get(ninth), plan(8));
  // The count in the log is taken after the eviction, so it says 8 and not 9.
  EXPECT_NE(log.text().find("[FORMS] stored plan " + ninth + " (8 held)"), std::string::npos) << log.text();
  EXPECT_FALSE(cache.note_run("fp_0"));
}

// A batch parses all its PDFs before the first plan runs: every plan stays until it has been run.
TEST(PlanCache, PlansNotYetRunStayUntilOneImportsWorthWaits) {
  TestClocks time;
  PlanCache cache(time.clocks());
  std::vector<std::string> ids;
  for (int n = 0; n < 50; ++n) {
    ids.push_back(cache.store(plan(n)));
    // The fifty stores span 50 seconds, far below the expiry of 1800, so a plan missing below
    // could only have been evicted.
    time.monotonic += 1s;
  }
  EXPECT_EQ(cache.held(), 50u);
  for (int n = 0; n < 50; ++n) {
    ASSERT_EQ(cache.get(ids[n]), plan(n)) << n;
    ASSERT_TRUE(cache.note_run(ids[n])) << n;
  }
  // Once run, they make room again, the oldest first, down to the usual 8.
  const std::string next = cache.store(plan(50));
  // With the new one there are 51 plans, so 43 must go: numbers 0 to 42. Numbers 43 to 49 and the
  // new plan make the 8 that stay.
  EXPECT_EQ(cache.held(), 8u);
  EXPECT_EQ(cache.get(ids[42]), std::nullopt);
  for (int n = 43; n < 50; ++n) EXPECT_EQ(cache.get(ids[n]), plan(n)) << n;
  EXPECT_EQ(cache.get(next), plan(50));
}

TEST(PlanCache, RunPlansMakeRoomBeforeUnrunOnesAndFiftyUnrunAreTheBound) {
  TestClocks time;
  PlanCache cache(time.clocks());
  std::vector<std::string> ids;
  for (int n = 0; n < 8; ++n) {
    ids.push_back(cache.store(plan(n)));
    time.monotonic += 1s;
  }
  // The newest of the eight has been run: it goes first, though it is the youngest.
  ASSERT_TRUE(cache.note_run(ids[7]));
  // Nine plans exceed the usual 8 by one, and dropping the single run plan is enough, so the older
  // unrun ones are left alone.
  ids.push_back(cache.store(plan(8)));
  EXPECT_EQ(cache.get(ids[7]), std::nullopt);
  for (int n = 0; n < 7; ++n) EXPECT_EQ(cache.get(ids[n]), plan(n)) << n;
  // More unrun plans than one import holds: the oldest gives way, so memory stays bounded.
  for (int n = 9; n < 52; ++n) {
    ids.push_back(cache.store(plan(n)));
    time.monotonic += 1s;
  }
  EXPECT_EQ(cache.held(), 50u);
  EXPECT_EQ(cache.get(ids[0]), std::nullopt);
  EXPECT_EQ(cache.get(ids[1]), plan(1));
}

TEST(PlanCache, TwoStoresAtOneClockReadingGetTwoIds) {
  TestClocks time;
  // With the wall clock held, all three stores compute the same number, and the cache itself has
  // to keep the ids apart.
  time.advance_wall = false;
  PlanCache cache(time.clocks());
  const std::string first = cache.store(plan(1));
  const std::string second = cache.store(plan(2));
  const std::string third = cache.store(plan(3));
  // The first store keeps the plain number; only the later ones have to move away from it.
  EXPECT_EQ(first, plan_id_text(plan_id_number(time.wall)));
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_NE(first, third);
  EXPECT_EQ(cache.get(first), plan(1));
  EXPECT_EQ(cache.get(second), plan(2));
  EXPECT_EQ(cache.get(third), plan(3));
}

TEST(PlanCache, TheApprovedPlanIsTheLastNotedWhileItIsHeld) {
  TestClocks time;
  PlanCache cache(time.clocks());
  EXPECT_EQ(cache.approved(), std::nullopt);
  const std::string b = cache.store(plan(2));
  // This makes b 1000 seconds older than a, so that b can expire further down while a is still
  // held.
  time.monotonic += 1000s;
  const std::string a = cache.store(plan(1));

  test::LogCapture log;
  // Blank ids are ignored without a log line, and nothing is recorded for them.
  cache.note_approved("  ");
  cache.note_approved("");
  EXPECT_EQ(cache.approved(), std::nullopt);
  EXPECT_EQ(log.text(), "");

  cache.note_approved(" " + a + " ");
  EXPECT_EQ(cache.approved(), a);
  EXPECT_NE(log.text().find("[FORMS] plan " + a + " approved by the person; the app will supply it"),
            std::string::npos);
  // A noted id that is not held is recorded all the same and answers none.
  cache.note_approved("fp_unknown");
  // The unknown id has replaced the earlier note, and the cache does not fall back to a, although
  // a is still held.
  EXPECT_EQ(cache.approved(), std::nullopt);
  cache.note_approved(a);
  cache.note_approved(b);
  EXPECT_EQ(cache.approved(), b);
  time.monotonic += 800s; // b is 1800 s old and gone, a 800 s and still held
  EXPECT_EQ(cache.approved(), std::nullopt);
  EXPECT_EQ(cache.get(a), plan(1));
}

TEST(PlanCache, AnOutsidePlanIdStaysOnItsOwnLogLine) {
  TestClocks time;
  PlanCache cache(time.clocks());
  test::LogCapture log;
  // The id carries a line break followed by what looks like a complete entry. Written out raw, it
  // would read as a second entry; the break is logged as a backslash and an n instead.
  cache.note_approved("fp_1\n[FORMS] plan fp_2 approved by the person; the app will supply it");
  EXPECT_EQ(count_of(log.text(), "\n"), 1u) << log.text();
  EXPECT_NE(log.text().find("plan fp_1\\n[FORMS] plan fp_2"), std::string::npos) << log.text();
}

TEST(PlanCache, AClaimHoldsUntilReleased) {
  TestClocks time;
  PlanCache cache(time.clocks());
  const std::string id = cache.store(plan(1));
  test::LogCapture log;
  // Releasing without a claim returns false and logs nothing, whether or not the plan is held.
  EXPECT_FALSE(cache.release_claim(id));
  EXPECT_FALSE(cache.release_claim("fp_0"));
  EXPECT_EQ(log.text(), "");

  EXPECT_EQ(cache.claim_for_send(id), Claim::Claimed);
  EXPECT_EQ(cache.claim_for_send(id), Claim::AlreadySent);
  // A claim bars only a second send; the plan can still be read.
  EXPECT_EQ(cache.get(id), plan(1));
  EXPECT_TRUE(cache.release_claim(id));
  EXPECT_FALSE(cache.release_claim(id));
  EXPECT_EQ(cache.claim_for_send(id), Claim::Claimed);
  EXPECT_EQ(cache.claim_for_send("fp_0"), Claim::NotHeld);
  const std::string text = log.text();
  // Two of the claims above succeeded, before and after the release. The refused ones leave no
  // such line.
  EXPECT_EQ(count_of(text, "[FORMS] plan " + id + " claimed for send; it cannot be sent again"), 2u) << text;
  EXPECT_EQ(count_of(text, "[FORMS] plan " + id + " released \u2014 nothing landed, so it may be sent again"), 1u)
      << text;
}

TEST(PlanCache, OfEightThreadsClaimingAtOnceExactlyOneGetsTheClaim) {
  PlanCache cache;
  const std::string id = cache.store(plan(1));
  constexpr int kThreads = 8;
  // Holds every thread back until all eight have arrived, so that the claims really compete.
  std::barrier start(kThreads);
  std::atomic<int> claimed{0};
  std::atomic<int> refused{0};
  {
    // The threads join when this vector leaves its block, so both counters are final before they
    // are compared.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        const Claim claim = cache.claim_for_send(id);
        if (claim == Claim::Claimed) ++claimed;
        if (claim == Claim::AlreadySent) ++refused;
      });
    }
  }
  EXPECT_EQ(claimed.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
}

TEST(ImportSlot, OneLeaseAtATimeFreedOnEveryPath) {
  ImportSlot slot;
  {
    auto lease = slot.acquire();
    ASSERT_TRUE(lease);
    EXPECT_FALSE(slot.acquire());
    // A lease moved on still holds the slot; the emptied one frees nothing.
    std::optional<ImportLease> moved(std::move(*lease));
    // Destroys the lease that was moved from. Had it still counted as the holder, the slot would
    // come free here and the next acquire would succeed.
    lease.reset();
    EXPECT_FALSE(slot.acquire());
  }
  // The moved lease ended with the block, so the slot is free again. The lease taken here is a
  // temporary and gives the slot back at the end of the statement.
  EXPECT_TRUE(slot.acquire());

  // A task that throws while it holds the lease.
  const auto task = [&slot] {
    auto lease = slot.acquire();
    // If the slot were still taken, the task would return quietly and the expected exception would
    // be missing, so that failure cannot go unnoticed.
    if (!lease) return;
    throw std::runtime_error("abandoned midway");
  };
  // Unwinding destroys the lease on the way out, which is why the next acquire succeeds.
  EXPECT_THROW(task(), std::runtime_error);
  EXPECT_TRUE(slot.acquire());

  // Eight takers at once: exactly one holds it.
  std::barrier start(8);
  std::atomic<int> taken{0};
  // Without this second meeting point a quick taker could finish and free the slot before a slow
  // one tried, and more than one would be counted.
  std::barrier checked(8);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        auto lease = slot.acquire();
        if (lease) ++taken;
        checked.arrive_and_wait(); // every taker has tried while the one lease is still held
      });
    }
  }
  EXPECT_EQ(taken.load(), 1);
  EXPECT_TRUE(slot.acquire());
}

} // namespace
} // namespace corvella::forms
