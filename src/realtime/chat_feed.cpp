/*
 * Joins the feed's parts: tokens, audience lookups, the change worker and the reconnect loop.
 * start hands prepare to FeedTasks; prepare reads the stored token and the user id and returns the
 * task, whose body is run. Within one run all connections share one ChangeWorker and the user id
 * found at the start, while each attempt gets a fresh ChannelState and the loop's current token.
 */
#include "realtime/chat_feed.hpp"

#include <spdlog/spdlog.h>

#include "auth/signed_in_access.hpp"
#include "auth/token/token_store.hpp"
#include "config/credentials.hpp"
#include "config/environment.hpp"
#include "realtime/change_worker.hpp"

namespace corvella::realtime {

FeedSetup program_feed_setup() {
  FeedSetup setup;
  setup.endpoint = [] { return FeedEndpoint::of(environment()); };
  setup.tokens.stored = [] { return get_supabase_access_token(); };
  setup.tokens.renew = [] { return refresh_access_token(); };
  setup.lookups = backend_lookups(signed_in_access());
  return setup;
}

ChatFeed::ChatFeed(FeedSetup setup) : setup_(std::move(setup)) {}

ChatFeed::~ChatFeed() = default;

AppResult<void> ChatFeed::start(EventSink* events) {
  spdlog::info("[REALTIME] start_subscription: ENTERING FUNCTION");
  // Both possible sinks are held by reference in the task: the caller's, or the member no_events_,
  // which is declared before tasks_ and therefore outlives it.
  EventSink& sink = events != nullptr ? *events : no_events_;
  auto started = tasks_.start([this, &sink] { return prepare(sink); });
  if (!started) spdlog::error("[REALTIME] Subscription failed: {}", started.error().message());
  return started;
}

AppResult<FeedTasks::Task> ChatFeed::prepare(EventSink& events) {
  spdlog::info("[REALTIME] start_subscription: stopped any existing subscription");
  spdlog::info("[REALTIME] start_subscription: getting access token from keychain");
  auto stored = TRY(setup_.tokens.stored());
  if (!stored) {
    spdlog::error("[REALTIME] start_subscription: NO ACCESS TOKEN IN KEYCHAIN");
    return fail(AppError::unauthorized());
  }
  spdlog::info("[REALTIME] start_subscription: got access token");
  // The id must be read before the token is moved into the task below. A failure here or above
  // returns before any task exists.
  auto user_id = TRY(extract_user_id_from_jwt(*stored));
  spdlog::info("[REALTIME] Starting subscription for user_id: {}", user_id);
  spdlog::info("[REALTIME] Subscription started successfully");
  // The lambda is mutable so that run can take the captured values by move, which makes the task
  // good for a single call.
  return FeedTasks::Task([this, &events, endpoint = setup_.endpoint(), token = std::move(*stored),
                          user_id = std::move(user_id)](CancellationToken stop) mutable {
    run(events, std::move(endpoint), std::move(token), std::move(user_id), std::move(stop));
  });
}

void ChatFeed::stop() {
  spdlog::info("[REALTIME] Stopping subscription");
  tasks_.stop();
}

bool ChatFeed::is_subscribed() const {
  return tasks_.is_subscribed();
}

// Turns a failed renewal into an empty result, so the loop sees "no new token" rather than an
// error.
std::optional<std::string> ChatFeed::renew_token() {
  auto renewed = setup_.tokens.renew();
  if (!renewed) return std::nullopt;
  spdlog::info("[REALTIME] Access token refreshed");
  return std::move(renewed).value();
}

void ChatFeed::run(EventSink& events, FeedEndpoint endpoint, std::string token, std::string user_id,
                   CancellationToken stop) {
  const FeedTimings& timings = setup_.timings;
  // Declared outside the connect callback so that queued changes survive a reconnect; it ends when
  // run_feed_loop returns.
  ChangeWorker changes(events, ChangeAudience(user_id, setup_.lookups));
  const FeedLoop loop{
      .tag = "[REALTIME]",
      .status_event = "realtime-status",
      .events = events,
      .first_backoff = timings.first_backoff,
      .max_backoff = timings.max_backoff,
      .connect =
          [&](const std::string& current, bool& joined) {
            ChannelState channel;
            const ConnectionSetup connection{endpoint, timings, events, current,
                                             user_id,  stop,    refs_,  changes.handoff()};
            auto ended = connect_and_subscribe(connection, channel);
            // Copied out before `channel` goes out of scope, because it is how the loop learns
            // whether this attempt got as far as a confirmed join.
            joined = channel.joined;
            return ended;
          },
      // A failed renewal keeps the token it has; the next failure renews again.
      .refreshed_token = [this]() -> AppResult<std::optional<std::string>> { return renew_token(); },
      .token_before_reconnect = [this] { return renew_token(); },
      .log_failure = [](std::uint32_t,
                        const AppError& error) { spdlog::warn("[REALTIME] Connection error: {}", error.message()); },
  };
  run_feed_loop(loop, std::move(token), stop);
}

} // namespace corvella::realtime
