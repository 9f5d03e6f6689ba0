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

ChatFeed::~ChatFeed() {
  std::lock_guard order(order_);
  stop_locked();
  for (auto& task : tasks_)
    if (task.joinable()) task.join();
}

AppResult<void> ChatFeed::start(EventSink* events) {
  spdlog::info("[REALTIME] start_subscription: ENTERING FUNCTION");
  std::lock_guard order(order_);
  auto started = start_locked(events != nullptr ? *events : no_events_);
  if (!started) spdlog::error("[REALTIME] Subscription failed: {}", started.error().message());
  return started;
}

AppResult<void> ChatFeed::start_locked(EventSink& events) {
  stop_locked();
  // The stopped tasks end within a poll; waiting for them keeps exactly one task running.
  for (auto& task : tasks_)
    if (task.joinable()) task.join();
  tasks_.clear();
  spdlog::info("[REALTIME] start_subscription: stopped any existing subscription");

  spdlog::info("[REALTIME] start_subscription: getting access token from keychain");
  auto stored = TRY(setup_.tokens.stored());
  if (!stored) {
    spdlog::error("[REALTIME] start_subscription: NO ACCESS TOKEN IN KEYCHAIN");
    return fail(AppError::unauthorized());
  }
  spdlog::info("[REALTIME] start_subscription: got access token");
  auto user_id = TRY(extract_user_id_from_jwt(*stored));
  spdlog::info("[REALTIME] Starting subscription for user_id: {}", user_id);

  FeedEndpoint endpoint = setup_.endpoint();
  CancellationToken stop;
  {
    std::unique_lock state(state_mutex_);
    state_ = stop;
  }
  ++running_;
  tasks_.emplace_back([this, &events, endpoint = std::move(endpoint), token = std::move(*stored),
                       user_id = std::move(user_id), stop]() mutable {
    run(events, std::move(endpoint), std::move(token), std::move(user_id), std::move(stop));
    --running_;
  });
  spdlog::info("[REALTIME] Subscription started successfully");
  return {};
}

void ChatFeed::stop() {
  spdlog::info("[REALTIME] Stopping subscription");
  std::lock_guard order(order_);
  stop_locked();
}

void ChatFeed::stop_locked() {
  std::unique_lock state(state_mutex_);
  if (state_) state_->cancel();
  state_.reset();
}

bool ChatFeed::is_subscribed() const {
  std::shared_lock state(state_mutex_);
  return state_.has_value();
}

std::optional<std::string> ChatFeed::renew_token() {
  auto renewed = setup_.tokens.renew();
  if (!renewed) return std::nullopt;
  spdlog::info("[REALTIME] Access token refreshed");
  return std::move(renewed).value();
}

void ChatFeed::run(EventSink& events, FeedEndpoint endpoint, std::string token, std::string user_id,
                   CancellationToken stop) {
  const FeedTimings& timings = setup_.timings;
  ChangeWorker changes(events, ChangeAudience(user_id, setup_.lookups));
  std::uint32_t failures = 0;
  Backoff backoff(timings.first_backoff, timings.max_backoff);

  while (true) {
    if (stop.is_cancelled()) {
      spdlog::info("[REALTIME] Shutdown requested, exiting loop");
      emit_status(events, ConnectionStatus::Disconnected);
      return;
    }
    emit_status(events, ConnectionStatus::Connecting);
    ChannelState channel;
    const ConnectionSetup connection{endpoint, timings, events, token, user_id, stop, refs_, changes.handoff()};
    auto ended = connect_and_subscribe(connection, channel);
    if (ended) {
      spdlog::info("[REALTIME] Clean disconnect");
      emit_status(events, ConnectionStatus::Disconnected);
      return;
    }
    // A stop that cut a connection short is no failure.
    if (stop.is_cancelled()) continue;
    if (channel.joined) {
      failures = 0;
      backoff.reset();
    }
    const AppError& error = ended.error();
    if (error.kind() == AppError::Kind::Auth && error.text().find(kTokenRefreshRequired) != std::string::npos) {
      spdlog::info("[REALTIME] Token refresh triggered, reconnecting with fresh token");
      if (auto renewed = renew_token()) {
        token = std::move(*renewed);
        backoff.reset();
      }
      continue;
    }

    spdlog::warn("[REALTIME] Connection error: {}", error.message());
    if (++failures >= kMaxFailedAttempts) {
      spdlog::error("[REALTIME] Max reconnect attempts reached, giving up");
      emit_status(events, ConnectionStatus::Failed);
      spdlog::error("[REALTIME] Connection loop ended with error: {}",
                    AppError::realtime("Max reconnection attempts reached").message());
      return;
    }
    emit_status(events, ConnectionStatus::Reconnecting);
    spdlog::info("[REALTIME] Reconnecting in {} seconds (attempt {}/{})",
                 std::chrono::duration_cast<std::chrono::seconds>(backoff.delay()).count(), failures,
                 kMaxFailedAttempts);
    if (!stop.sleep_for(backoff.delay())) continue;
    backoff.grow();
    if (auto renewed = renew_token()) {
      token = std::move(*renewed);
      spdlog::info("[REALTIME] Token refreshed before reconnect");
    }
  }
}

} // namespace corvella::realtime
