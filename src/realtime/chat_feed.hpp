#pragma once

// The chat realtime feed as the pages start, stop and query it: one background task that runs one
// connection after another, backs off after failures (1, 2, 4, 8, 16, then 30 s), renews the token
// before every reconnect, gives up at the tenth failure in a row, and reports its state as
// "realtime-status" ("connecting", "connected", "reconnecting", "failed", "disconnected").
//
// Starts and stops are serialised: a start stops the running feed and waits for its task to end
// before it begins its own, so exactly one task runs and none is left that nothing can stop. A stop
// does not wait: the task sees it within the shutdown poll (also while connecting or backing off),
// sends the leave frame and reports "disconnected". A connection whose join was answered counts as a
// success: the failures before it are forgotten, so a machine that sleeps and wakes keeps its feed.
//
//   ChatFeed feed(program_feed_setup());
//   TRY(feed.start(&events));      // Unauthorized without a stored token
//   feed.is_subscribed();          // started and not stopped (also after "failed")
//   feed.stop();

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "errors/app_error.hpp"
#include "realtime/change_audience.hpp"
#include "realtime/feed_connection.hpp"
#include "util/cancellation.hpp"
#include "util/event_sink.hpp"

namespace corvella::realtime {

inline constexpr std::uint32_t kMaxFailedAttempts = 10;

struct FeedTokens {
  // The stored access token, taken as it is (a start neither checks nor renews it); none when absent.
  std::function<AppResult<std::optional<std::string>>()> stored;
  // Renews at once and returns the new access token.
  std::function<AppResult<std::string>()> renew;
};

struct FeedSetup {
  // Read at each start, so the feed can be built before the run environment is known.
  std::function<FeedEndpoint()> endpoint;
  FeedTimings timings;
  FeedTokens tokens;
  AudienceLookups lookups;
};

// The program's feed: the run environment's project, the keychain's token and its renewal, the
// backend's lookups with the person's current token.
FeedSetup program_feed_setup();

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

class ChatFeed {
 public:
  explicit ChatFeed(FeedSetup setup);
  // Stops the feed and waits for every task to end.
  ~ChatFeed();
  ChatFeed(const ChatFeed&) = delete;
  ChatFeed& operator=(const ChatFeed&) = delete;

  // `events` must outlive the feed; null emits nothing. Errors: Unauthorized without a stored token,
  // the keychain's error, the Auth errors of reading the person's id from the token.
  AppResult<void> start(EventSink* events);
  void stop();
  bool is_subscribed() const;
  // Tasks that have not ended yet.
  std::size_t running_tasks() const { return running_.load(); }

 private:
  struct NoEvents : EventSink {
    void emit(std::string_view, const OrderedJson&) override {}
  };

  AppResult<void> start_locked(EventSink& events);
  void stop_locked();
  void run(EventSink& events, FeedEndpoint endpoint, std::string token, std::string user_id, CancellationToken stop);
  std::optional<std::string> renew_token();

  const FeedSetup setup_;
  FrameRefs refs_;
  NoEvents no_events_;

  std::mutex order_; // serialises starts, stops and the task list
  std::vector<std::thread> tasks_;
  mutable std::shared_mutex state_mutex_;
  std::optional<CancellationToken> state_; // the started feed's stop flag
  std::atomic<std::size_t> running_{0};
};

} // namespace corvella::realtime
