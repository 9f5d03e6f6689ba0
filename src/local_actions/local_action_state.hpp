#pragma once

// The process-wide state of local actions, created empty on first use and kept for the life of the
// process:
//
// - the recipe providers, installed once at start;
// - the shown script: the preview the person's screen showed last, the only script the run command
//   will run (and only with its fingerprint);
// - the run slot: the token of the run the run command started, present only while it runs, so that
//   one such run goes at a time and the stop command can cancel it;
// - the staged proposals of the model's local-action tool.
//
// Commands reach it through local_action_state(); tests build a LocalActionState of their own.

#include <mutex>
#include <optional>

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

struct LocalActionState {
  ProviderList providers;
  ShownScript shown_script;
  RunSlot run_slot;
  Proposals proposals;
};

LocalActionState& local_action_state();

} // namespace corvella::local_actions
