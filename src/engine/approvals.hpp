#pragma once

// The approval broker: the requests that wait for a person's answer in the approval card, each with a
// one-shot channel on which the answer (a Decision) arrives. One broker type serves both the
// practice-database writes and the local actions.
//
//   auto answer = broker.register_request(id);     // before the request event goes out
//   events.emit("...-request", ...);
//   auto decision = answer.receive_for(300s);      // nothing: the entry was cancelled or replaced, or time ran out
//   if (!decision) broker.cancel(id);
//
// The broker's lock is held only inside each operation, never across a wait; decisions are sent after
// it is released.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "errors/app_error.hpp"
#include "util/one_shot.hpp"

namespace corvella::engine {

// The person's answer to one approval request.
struct Decision {
  // The organisation the approval is attributed to.
  struct Approved {
    std::string organization_id;
    bool operator==(const Approved&) const = default;
  };
  // `withdrawn` marks the denial sent to every waiting request when the person cancels the operation.
  struct Denied {
    std::optional<std::string> organization_id;
    bool withdrawn = false;
    bool operator==(const Denied&) const = default;
  };
  std::variant<Approved, Denied> answer;

  static Decision approved(std::string organization_id) { return {Approved{std::move(organization_id)}}; }
  static Decision denied(std::optional<std::string> organization_id) {
    return {Denied{std::move(organization_id), false}};
  }
  static Decision withdrawal() { return {Denied{std::nullopt, true}}; }

  bool operator==(const Decision&) const = default;
};

using DecisionReceiver = OneShotReceiver<Decision>;

class PendingApprovals {
 public:
  PendingApprovals() = default;
  PendingApprovals(const PendingApprovals&) = delete;
  PendingApprovals& operator=(const PendingApprovals&) = delete;

  // Stores a new request under `request_id`, asked by the turn of chat `session_id`, and returns the end
  // its answer arrives on. A request already stored under that id is replaced: its waiter sees its
  // channel closed without a decision.
  DecisionReceiver register_request(std::string request_id, std::string session_id = {});

  // Sends the decision to the request's waiter and forgets the request. Internal "unknown or
  // already-answered write approval '{}'" when no request is stored under the id; Internal "write
  // approval '{}' was answered but nobody was waiting for it" when its waiter is gone (the request is
  // forgotten all the same).
  AppResult<void> resolve(std::string_view request_id, Decision decision);

  // Forgets the request without an answer (its waiter gave up); an unknown id is no error.
  void cancel(std::string_view request_id);

  // Withdraws every waiting request (a denial with `withdrawn` set) and answers how many there were.
  std::size_t deny_all();
  // Withdraws the requests asked by the turn of one chat only; the others keep waiting.
  std::size_t deny_session(std::string_view session_id);

 private:
  struct Waiting {
    std::string session_id;
    OneShotSender<Decision> sender;
  };
  std::size_t withdraw(std::unordered_map<std::string, Waiting> taken);

  std::mutex mutex_;
  std::unordered_map<std::string, Waiting> waiting_;
};

} // namespace corvella::engine
