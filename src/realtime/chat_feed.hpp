#pragma once

// The chat realtime feed as the pages start, stop and query it: the shared feed loop (feed_runner.hpp)
// with the chat channel's connection, the token renewed before every reconnect and at the end of each
// renewal period, and its state reported as "realtime-status" ("connecting", "connected",
// "reconnecting", "failed", "disconnected").
//
// Starts and stops are serialised: a start stops the running feed and waits for its task to end
// before it begins its own, so exactly one task runs and none is left that nothing can stop. A stop
// does not wait: the task sees it within the shutdown poll (also while connecting or backing off),
// sends the leave frame and reports "disconnected".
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
#include "realtime/feed_runner.hpp"
#include "util/cancellation.hpp"
#include "util/event_sink.hpp"

namespace corvella::realtime {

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
  std::size_t running_tasks() const { return tasks_.running_tasks(); }

 private:
  struct NoEvents : EventSink {
    void emit(std::string_view, const OrderedJson&) override {}
  };

  AppResult<FeedTasks::Task> prepare(EventSink& events);
  void run(EventSink& events, FeedEndpoint endpoint, std::string token, std::string user_id, CancellationToken stop);
  std::optional<std::string> renew_token();

  const FeedSetup setup_;
  FrameRefs refs_;
  NoEvents no_events_;
  // Last: its destructor stops and joins the task, which uses everything above.
  FeedTasks tasks_;
};

} // namespace corvella::realtime
