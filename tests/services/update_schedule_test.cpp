// The background checker's schedule on a clock the test moves: nothing at the start, the first check
// 5 seconds later, then one every 4 hours; and a stop that ends a check waiting on the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "services/update_support.hpp"
#include "update/update_checker.hpp"

namespace corvella::update_test {
namespace {

using namespace std::chrono_literals;

// A clock moved by hand replaces real waiting. Code under test blocks in sleep_until, which lists
// its deadline; the test moves time with set, then calls wait_for_sleepers to learn which waits
// are pending before it compares request and event counts. One mutex guards both the time and the
// list, and one condition variable announces changes to either.
class ManualClock final : public update::UpdateClock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  bool sleep_until(TimePoint deadline, const CancellationToken& stop) override {
    std::unique_lock lock(mutex_);
    sleepers_.push_back(deadline);
    changed_.notify_all();
    // Wakes when the time reaches the deadline or a stop is requested; a deadline already reached
    // returns at once.
    changed_.wait(lock, stop.stop_token(), [&] { return now_ >= deadline; });
    // Removes a single entry, so another sleeper with the same deadline stays listed.
    sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), deadline));
    changed_.notify_all();
    // A stop wins even if the deadline has been reached too.
    return !stop.is_cancelled();
  }

  void set(TimePoint time) {
    std::lock_guard lock(mutex_);
    now_ = time;
    changed_.notify_all();
  }
  // Waits until exactly these deadlines are being slept towards.
  bool wait_for_sleepers(std::vector<TimePoint> expected) {
    std::sort(expected.begin(), expected.end());
    std::unique_lock lock(mutex_);
    // The 5 seconds are real time; false means the expected set never appeared.
    return changed_.wait_for(lock, 5s, [&] {
      auto now = sleepers_;
      std::sort(now.begin(), now.end());
      return now == expected;
    });
  }

  // Must stay declared before now_, which is initialised from it.
  const TimePoint start = TimePoint{} + 1000h;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  TimePoint now_ = start;
  std::vector<TimePoint> sleepers_;
};

TEST_F(UpdateTest, ChecksFiveSecondsAfterTheStartAndThenEveryFourHours) {
  publish("9.1.0", std::nullopt, std::nullopt, "unused");
  ManualClock clock;
  const auto start = clock.start;
  auto events = std::make_shared<EventRecorder>();
  auto checker = update::start_update_checker(config(), events, clock);

  // At the start: one wait for the 5-second check, the timer's first tick consumed, no check.
  ASSERT_TRUE(clock.wait_for_sleepers({start + 5s, start + 4h}));
  EXPECT_EQ(manifest_requests(), 0u);
  clock.set(start + 4999ms);
  ASSERT_TRUE(clock.wait_for_sleepers({start + 5s, start + 4h}));
  EXPECT_EQ(manifest_requests(), 0u);

  clock.set(start + 5s);
  // The 5-second wait is gone for good; only the repeating one remains.
  ASSERT_TRUE(clock.wait_for_sleepers({start + 4h}));
  // The sleeper leaves the list before its check finishes, so the event is polled for.
  ASSERT_TRUE(eventually([&] { return events->payloads("update-available").size() == 1; }));
  EXPECT_EQ(manifest_requests(), 1u);

  clock.set(start + 4h - 1s);
  ASSERT_TRUE(clock.wait_for_sleepers({start + 4h}));
  EXPECT_EQ(manifest_requests(), 1u);

  for (int hours : {4, 8, 12}) {
    SCOPED_TRACE(hours);
    clock.set(start + std::chrono::hours(hours));
    ASSERT_TRUE(clock.wait_for_sleepers({start + std::chrono::hours(hours + 4)}));
    // One early check plus one per 4 hours: at hour 12, 1 + 12 / 4 = 4.
    ASSERT_TRUE(eventually([&] { return events->payloads("update-available").size() == 1u + hours / 4; }));
    EXPECT_EQ(manifest_requests(), 1u + hours / 4);
  }
  checker.stop();
  EXPECT_EQ(manifest_requests(), 4u);
}

TEST_F(UpdateTest, StoppingTheCheckerEndsACheckWaitingOnTheServer) {
  server_.route("GET", kManifestPath, server_.stall());
  ManualClock clock;
  auto events = std::make_shared<EventRecorder>();
  auto checker = update::start_update_checker(config(), events, clock);
  ASSERT_TRUE(clock.wait_for_sleepers({clock.start + 5s, clock.start + 4h}));
  clock.set(clock.start + 5s);
  // Makes sure the check is already in its request when stop is called.
  ASSERT_TRUE(server_.wait_for_requests(1));

  const auto before = std::chrono::steady_clock::now();
  checker.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(events->events().empty());
}

} // namespace
} // namespace corvella::update_test
