/*
 * Runs the given check on two threads, one that waits once and one that loops, both counting from
 * the same start time and sharing one cancellation. Stopping cancels first and joins afterwards,
 * so it can take as long as a running check needs to react. The clock is held by reference and
 * must outlive both threads.
 */
#include "update/update_checker.hpp"

#include <condition_variable>
#include <mutex>

#include "update/update_checks.hpp"

namespace corvella::update {

namespace {

class SteadyUpdateClock final : public UpdateClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_until(TimePoint deadline, const CancellationToken& stop) override {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is never true, so a spurious wakeup does not end the wait; only the deadline
    // or a stop request does.
    wake.wait_until(lock, stop.stop_token(), deadline, [] { return false; });
    return !stop.is_cancelled();
  }
};

} // namespace

UpdateClock& steady_update_clock() {
  static SteadyUpdateClock clock;
  return clock;
}

struct UpdateChecker::State {
  CancellationToken stop;
  std::thread first;
  std::thread periodic;
};

UpdateChecker::UpdateChecker(Check check, UpdateClock& clock) : state_(std::make_unique<State>()) {
  const auto start = clock.now();
  // The threads hold their own copy of the token and never touch state_, which may move to another
  // UpdateChecker while they run.
  const CancellationToken stop = state_->stop;
  state_->first = std::thread([check, &clock, stop, start] {
    if (clock.sleep_until(start + kFirstCheckDelay, stop)) check(stop);
  });
  state_->periodic = std::thread([check, &clock, stop, start] {
    // The timer's first tick is due at `start` and is consumed without a check.
    auto next_tick = start;
    while (true) {
      // Counted from the previous tick, not from the end of the check: a check running from 4:00
      // to 4:10 hours is still followed by one at 8:00.
      next_tick += kCheckPeriod;
      if (!clock.sleep_until(next_tick, stop)) return;
      check(stop);
    }
  });
}

UpdateChecker::~UpdateChecker() {
  stop();
}

UpdateChecker::UpdateChecker(UpdateChecker&&) noexcept = default;

UpdateChecker& UpdateChecker::operator=(UpdateChecker&& other) noexcept {
  if (this != &other) {
    // The old threads must be joined before their state is replaced, because destroying a joinable
    // std::thread terminates the program.
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

void UpdateChecker::stop() {
  // A moved-from checker has no state. The joinable tests below let the destructor follow an
  // explicit stop.
  if (!state_) return;
  state_->stop.cancel();
  if (state_->first.joinable()) state_->first.join();
  if (state_->periodic.joinable()) state_->periodic.join();
}

UpdateChecker start_update_checker(UpdaterSetup setup, std::shared_ptr<EventSink> events, UpdateClock& clock) {
  return UpdateChecker([setup = std::move(setup), events = std::move(events)](
                           const CancellationToken& stop) { check_for_update(setup, *events, stop); },
                       clock);
}

} // namespace corvella::update
