/*
 * Keeps a feed connected on a thread of its own. FeedTasks owns the thread and its stop flag,
 * while run_feed_loop, run as the task, connects, sorts the outcome into stopped, token due or
 * failed, and goes round again or gives up. Two locks split the work: order_ is held for a whole
 * start or stop, state_mutex_ just long enough to touch the flag.
 */
#include "realtime/feed_runner.hpp"

#include <exception>

#include <spdlog/spdlog.h>

#include "realtime/feed_connection.hpp"

namespace corvella::realtime {

void emit_feed_status(EventSink& events, std::string_view event, std::string_view tag, ConnectionStatus status) {
  spdlog::debug("{} Status: {}", tag, status_name(status));
  try {
    events.emit(event, OrderedJson(std::string(status_text(status))));
  } catch (const std::exception& e) {
    spdlog::error("{} Failed to emit status: {}", tag, e.what());
  }
}

void run_feed_loop(const FeedLoop& loop, std::string token, const CancellationToken& stop) {
  const auto status = [&loop](ConnectionStatus value) {
    emit_feed_status(loop.events, loop.status_event, loop.tag, value);
  };
  std::uint32_t failures = 0;
  Backoff backoff(loop.first_backoff, loop.max_backoff);

  while (true) {
    // A connection or a back-off cut short by a stop comes back here, so the final "disconnected"
    // is sent in one place for both.
    if (stop.is_cancelled()) {
      spdlog::info("{} Shutdown requested, exiting loop", loop.tag);
      status(ConnectionStatus::Disconnected);
      return;
    }
    status(ConnectionStatus::Connecting);
    bool joined = false;
    auto ended = loop.connect(token, joined);
    if (ended) {
      spdlog::info("{} Clean disconnect", loop.tag);
      status(ConnectionStatus::Disconnected);
      return;
    }
    // A stop that cut a connection short is no failure.
    if (stop.is_cancelled()) continue;
    // Done before the error is judged: a connection that joined and then dropped counts as failure
    // 1 and waits the first delay.
    if (joined) {
      failures = 0;
      backoff.reset();
    }
    const AppError& error = ended.error();
    // Any other Auth error falls through and counts as a failed attempt.
    if (error.kind() == AppError::Kind::Auth && error.text().find(kTokenRefreshRequired) != std::string::npos) {
      spdlog::info("{} Token refresh required", loop.tag);
      auto refreshed = loop.refreshed_token();
      if (!refreshed) {
        spdlog::error("{} Token refresh failed", loop.tag);
        status(ConnectionStatus::Failed);
        return;
      }
      if (*refreshed) {
        token = std::move(**refreshed);
        spdlog::info("{} Token refreshed", loop.tag);
        backoff.reset();
      }
      // Reconnects at once; a due renewal is neither waited for nor counted as a failure.
      continue;
    }

    loop.log_failure(++failures, error);
    // The tenth failure in a row ends the loop without a wait, so there are at most nine waits in
    // such a run.
    if (failures >= kMaxFailedAttempts) {
      spdlog::error("{} Max reconnection attempts reached", loop.tag);
      status(ConnectionStatus::Failed);
      return;
    }
    status(ConnectionStatus::Reconnecting);
    spdlog::info("{} Reconnecting in {} ms (attempt {}/{})", loop.tag, backoff.delay().count(), failures,
                 kMaxFailedAttempts);
    // Cut short by a stop, so that a new start never waits for a back-off to run out.
    if (!stop.sleep_for(backoff.delay())) continue;
    // Grown after the wait, so the delay logged is the one slept: 1000 ms with a cap of 5000 gives
    // 1000, 2000, 4000, 5000.
    backoff.grow();
    if (auto renewed = loop.token_before_reconnect()) {
      token = std::move(*renewed);
      spdlog::info("{} Token refreshed before reconnect", loop.tag);
    }
  }
}

FeedTasks::~FeedTasks() {
  // The tasks use this object, and destroying a joinable std::thread terminates the program, so
  // both the stop and the joins must come before the members go.
  std::lock_guard order(order_);
  stop_locked();
  for (auto& task : tasks_)
    if (task.joinable()) task.join();
}

AppResult<void> FeedTasks::start(const std::function<AppResult<Task>()>& prepare) {
  // Held through the joins and `prepare`, so neither a task nor `prepare` may call start or stop
  // on this object: that would deadlock.
  std::lock_guard order(order_);
  stop_locked();
  // The stopped tasks end within a poll; waiting for them keeps exactly one task running and its last
  // status ahead of the next task's first.
  for (auto& task : tasks_)
    if (task.joinable()) task.join();
  tasks_.clear();

  Task task = TRY(prepare());
  CancellationToken stop;
  {
    std::unique_lock state(state_mutex_);
    state_ = stop;
  }
  // Counted before the thread exists; otherwise a task that ends quickly could decrement first and
  // wrap the unsigned count.
  ++running_;
  tasks_.emplace_back([this, task = std::move(task), stop]() {
    task(stop);
    --running_;
  });
  return {};
}

void FeedTasks::stop() {
  std::lock_guard order(order_);
  stop_locked();
}

// The caller must hold order_. Clearing the flag makes is_subscribed false at once, even while the
// old thread is still finishing.
void FeedTasks::stop_locked() {
  std::unique_lock state(state_mutex_);
  if (state_) state_->cancel();
  state_.reset();
}

bool FeedTasks::is_subscribed() const {
  // Takes no order_, so a caller does not wait behind a start that is joining the old task.
  std::shared_lock state(state_mutex_);
  return state_.has_value();
}

} // namespace corvella::realtime
