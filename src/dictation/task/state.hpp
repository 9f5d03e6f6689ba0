#pragma once

// What the indicator window is told: the payload of the event "dictation://state", and how the
// controller's indicator becomes one. The kinds are the fixed texts of the error vocabulary; they are
// never built from input, so a view may keep them as string views.

#include <string>
#include <string_view>

#include "dictation/logic/controller.hpp"
#include "util/json.hpp"

namespace corvella::dictation {

inline constexpr std::string_view kStateEvent = "dictation://state";

struct StatePayload {
  enum class State : std::uint8_t { Idle, Starting, Listening, Ending, Error, Hint };
  State state = State::Idle;
  // Error and Hint only; a text of static storage ("mic_denied", "hold_fn", ...).
  std::string_view kind;

  static StatePayload idle() { return {State::Idle, {}}; }
  static StatePayload starting() { return {State::Starting, {}}; }
  static StatePayload listening() { return {State::Listening, {}}; }
  static StatePayload ending() { return {State::Ending, {}}; }
  static StatePayload error(std::string_view kind) { return {State::Error, kind}; }
  static StatePayload hint(std::string_view kind) { return {State::Hint, kind}; }

  // "idle", "starting", "listening", "ending", "error", "hint".
  std::string_view state_word() const;
  // "Idle", ..., "Error(mic_denied)", "Hint(hold_fn)": the form of the log line "[DICTATION] state {}".
  std::string debug() const;
  bool has_kind() const { return state == State::Error || state == State::Hint; }
  // {"state":...} with "kind" for error and hint; `app` is added for "secure_input" when given.
  OrderedJson to_json(const std::optional<std::string>& app = std::nullopt) const;

  bool operator==(const StatePayload&) const = default;
};

// The relay end's kind as the indicator shows it: "ended", "ticket_refused", "protocol", "idle",
// "vendor", "server", "relay_unavailable", "relay".
std::string_view relay_end_kind(const RelayEnd& end);

// The controller's indicator as a payload: Listening "listening", Finishing "ending", Idle "idle",
// the error cards with their kinds, HoldFn the hint "hold_fn".
StatePayload state_of(const Indicator& indicator);

} // namespace corvella::dictation
