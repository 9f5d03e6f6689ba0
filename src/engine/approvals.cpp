/*
 * Keeps one map entry per unanswered request; whoever removes the entry decides how its waiter
 * wakes. Registration hands out the receiving end and stores the sender. An answer or a withdrawal
 * takes the sender out under the mutex and uses it after unlocking, while a cancel just destroys
 * it. Because removal happens under the lock, two answers racing for one id cannot both find the
 * sender.
 */
#include "engine/approvals.hpp"

#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::engine {

DecisionReceiver PendingApprovals::register_request(std::string request_id, std::string session_id) {
  auto [sender, receiver] = make_one_shot<Decision>();
  std::optional<Waiting> replaced;
  {
    std::lock_guard lock(mutex_);
    Waiting entry{std::move(session_id), std::move(sender)};
    // try_emplace leaves its arguments unmoved when the key already exists, so `entry` is still
    // whole for the exchange below.
    auto [it, inserted] = waiting_.try_emplace(std::move(request_id), std::move(entry));
    if (!inserted) {
      replaced.emplace(std::exchange(it->second, std::move(entry)));
    }
  }
  // The replaced sender is dropped here, outside the lock: its waiter sees the channel closed.
  return std::move(receiver);
}

AppResult<void> PendingApprovals::resolve(std::string_view request_id, Decision decision) {
  std::optional<OneShotSender<Decision>> sender;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(std::string(request_id));
    if (it != waiting_.end()) {
      sender.emplace(std::move(it->second.sender));
      waiting_.erase(it);
    }
  }
  if (!sender) {
    return fail(AppError::internal(fmt::format("unknown or already-answered write approval '{}'", request_id)));
  }
  if (!sender->send(std::move(decision))) {
    return fail(
        AppError::internal(fmt::format("write approval '{}' was answered but nobody was waiting for it", request_id)));
  }
  return {};
}

void PendingApprovals::cancel(std::string_view request_id) {
  std::lock_guard lock(mutex_);
  waiting_.erase(std::string(request_id));
}

std::size_t PendingApprovals::deny_all() {
  std::unordered_map<std::string, Waiting> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(waiting_);
  }
  return withdraw(std::move(taken));
}

std::size_t PendingApprovals::deny_session(std::string_view session_id) {
  std::unordered_map<std::string, Waiting> taken;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.session_id == session_id) {
        // The iterator steps on before extract unlinks its node; iterators to the other entries
        // stay valid, so the walk can continue.
        taken.insert(waiting_.extract(it++));
      } else {
        ++it;
      }
    }
  }
  return withdraw(std::move(taken));
}

// Decisions go out after the broker's lock is released.
std::size_t PendingApprovals::withdraw(std::unordered_map<std::string, Waiting> taken) {
  for (auto& [request_id, waiting] : taken) {
    if (!waiting.sender.send(Decision::withdrawal())) {
      spdlog::debug("[16c] stop: nobody was waiting for approval '{}' any more", escaped_text(request_id));
    }
  }
  // Counts the requests taken, including those whose waiter had gone: three taken with one failed
  // send still gives 3.
  return taken.size();
}

} // namespace corvella::engine
