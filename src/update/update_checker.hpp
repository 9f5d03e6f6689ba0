#pragma once

// The schedule of the background checks: one check 5 seconds after the start, and a periodic timer of
// 4 hours whose first tick, due at once, is consumed without a check, so periodic checks fall 4, 8,
// 12, ... hours after the start. Each runs on its own thread; a periodic check is finished before the
// timer waits for its next tick. The two are not coordinated with each other or with the commands.
//
//   auto checker = start_update_checker(UpdaterSetup::from(shell.context()), std::make_shared<ShellEventSink>(shell));
//   ...
//   checker.stop();   // or let it go out of scope: stops waiting and cancels a running check
//
// Time comes from an UpdateClock, so a test can move it forward instead of waiting.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "update/updater.hpp"
#include "util/cancellation.hpp"
#include "util/event_sink.hpp"

namespace corvella::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{5};
inline constexpr std::chrono::seconds kCheckPeriod{4 * 60 * 60};

class UpdateClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~UpdateClock() = default;
  virtual TimePoint now() const = 0;
  // Returns at `deadline` (true), or as soon as `stop` is cancelled (false).
  virtual bool sleep_until(TimePoint deadline, const CancellationToken& stop) = 0;
};

// The monotonic clock, which does not count time the computer spends asleep: a check at least every
// 4 hours of running time.
UpdateClock& steady_update_clock();

class UpdateChecker {
 public:
  using Check = std::function<void(const CancellationToken& stop)>;

  UpdateChecker(Check check, UpdateClock& clock);
  ~UpdateChecker();
  UpdateChecker(UpdateChecker&&) noexcept;
  UpdateChecker& operator=(UpdateChecker&&) noexcept;

  // Cancels the waits and a running check, and waits for both threads to end.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Background checks (check_for_update) with these settings, events going to `events`.
UpdateChecker start_update_checker(UpdaterSetup setup, std::shared_ptr<EventSink> events,
                                   UpdateClock& clock = steady_update_clock());

} // namespace corvella::update
