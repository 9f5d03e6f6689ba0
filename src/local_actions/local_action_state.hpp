#pragma once

// The process-wide state of local actions, created empty on first use and kept for the life of the
// process:
//
// - the recipe providers, installed once at start;
// - the shown script: the preview the person's screen showed last, the only script the run command
//   will run (and only with its fingerprint);
// - the run slot: the token of the run the run command started, present only while it runs, so that
//   one such run goes at a time and the stop command can cancel it;
// - the staged proposals of the model's local-action tool;
// - the chat runs: the tokens of the scripts approved in a chat while they run, by approval request, so
//   that the run console's Stop can end the run it shows.
//
// Commands reach it through local_action_state(); tests build a LocalActionState of their own.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "local_actions/preview.hpp"
#include "local_actions/proposals.hpp"
#include "local_actions/providers.hpp"
#include "util/cancellation.hpp"

namespace corvella::local_actions {

class ShownScript {
 public:
  // Replaces what was shown before.
  void show(ScriptPreview preview);
  // Takes the shown preview out, leaving nothing shown.
  std::optional<ScriptPreview> take();

 private:
  std::mutex mutex_;
  std::optional<ScriptPreview> shown_;
};

class RunSlot {
 public:
  // A new token, kept in the slot, when the slot is free; nothing when a run holds it.
  std::optional<CancellationToken> acquire();
  // Empties the slot; the token is dropped, not cancelled.
  void release();
  // Cancels the token of the run that holds the slot, if any.
  void cancel();

 private:
  std::mutex mutex_;
  std::optional<CancellationToken> token_;
};

// The scripts approved in a chat that are running now, by approval request.
class ChatRuns {
 public:
  // A run counts as going, under its request id and with the token it watches, for as long as its
  // Entry lives.
  class Entry {
   public:
    Entry(ChatRuns& runs, std::string request_id, CancellationToken token);
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();

   private:
    ChatRuns* runs_;
    std::string request_id_;
  };

  // Cancels the run of `request_id`; false when no such run is going.
  bool cancel(std::string_view request_id);

  std::mutex mutex_;
  std::map<std::string, CancellationToken, std::less<>> running_;
};

struct LocalActionState {
  ProviderList providers;
  ShownScript shown_script;
  RunSlot run_slot;
  Proposals proposals;
  ChatRuns chat_runs;
};

LocalActionState& local_action_state();

} // namespace corvella::local_actions
