#pragma once

// What every realtime feed shares: the loop of one subscription (one connection after another, back-off
// after failures, a token read before each reconnect, giving up at the tenth failure in a row, the
// statuses "connecting", "connected", "reconnecting", "failed", "disconnected") and the serialised start
// and stop of its task. Each feed brings its own connection, token sources, log tag, status event,
// frame references and state.
//
//   FeedTasks tasks;                                          // one per feed
//   tasks.start([&](CancellationToken stop) { run_feed_loop(loop, token, stop); });
//   tasks.stop();
//
// A start stops the running task and waits for it to end before it begins its own, so exactly one
// task runs and a replaced feed's "disconnected" always comes before the new feed's "connecting".
// A stop does not wait: the task sees it within the shutdown poll (also while connecting or backing
// off). A connection whose join was answered counts as a success: the failures before it are
// forgotten, so a machine that sleeps and wakes keeps its feed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errors/app_error.hpp"
#include "realtime/feed_records.hpp"
#include "util/cancellation.hpp"
#include "util/event_sink.hpp"

namespace corvella::realtime {

inline constexpr std::uint32_t kMaxFailedAttempts = 10;

// The waits between failed attempts: first, then doubled after each wait, never above the cap.
class Backoff {
 public:
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds cap) : first_(first), cap_(cap), delay_(first) {}
  std::chrono::milliseconds delay() const { return delay_; }
  void grow() { delay_ = std::min(delay_ * 2, cap_); }
  void reset() { delay_ = first_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds cap_;
  std::chrono::milliseconds delay_;
};

// Emits `event` with the status as a bare JSON string; a failure to emit is logged under `tag`.
void emit_feed_status(EventSink& events, std::string_view event, std::string_view tag, ConnectionStatus status);

// One feed's part in the loop.
struct FeedLoop {
  std::string_view tag;          // "[REALTIME]", the start of every log line of the loop
  std::string_view status_event; // "realtime-status"
  EventSink& events;
  std::chrono::milliseconds first_backoff;
  std::chrono::milliseconds max_backoff;
  // One connection with this token, to its end: success when the stop was seen, Auth "Token refresh
  // required" when the renewal period passed, any other error a failed attempt. `joined` tells
  // afterwards whether the channel's join was answered.
  std::function<AppResult<void>(const std::string& token, bool& joined)> connect;
  // The token to go on with after the renewal period: none keeps the current one; an error ends the
  // feed with "failed".
  std::function<AppResult<std::optional<std::string>>()> refreshed_token;
  // The token for the next attempt after a failed one; none keeps the current one.
  std::function<std::optional<std::string>()> token_before_reconnect;
  // The warn line of a failed attempt (the feeds word it differently).
  std::function<void(std::uint32_t attempt, const AppError& error)> log_failure;
};

// Runs one subscription until it is stopped, fails for good, or its token cannot be renewed.
void run_feed_loop(const FeedLoop& loop, std::string token, const CancellationToken& stop);

// The task of one feed: started and stopped one at a time.
class FeedTasks {
 public:
  FeedTasks() = default;
  // Stops the feed and waits for every task to end.
  ~FeedTasks();
  FeedTasks(const FeedTasks&) = delete;
  FeedTasks& operator=(const FeedTasks&) = delete;

  // Stops the running task and waits for it; then `prepare` runs (still serialised with other starts
  // and stops) and, when it succeeds, its task is started with a fresh stop flag. A failed `prepare`
  // starts nothing and leaves no feed recorded.
  using Task = std::function<void(CancellationToken stop)>;
  AppResult<void> start(const std::function<AppResult<Task>()>& prepare);
  void stop();
  // Started and not stopped (also after the task ended on its own).
  bool is_subscribed() const;
  // Tasks that have not ended yet.
  std::size_t running_tasks() const { return running_.load(); }

 private:
  void stop_locked();

  std::mutex order_; // serialises starts, stops and the task list
  std::vector<std::thread> tasks_;
  mutable std::shared_mutex state_mutex_;
  std::optional<CancellationToken> state_; // the started feed's stop flag
  std::atomic<std::size_t> running_{0};
};

} // namespace corvella::realtime
