/*
 * Turns the controller's indicator into what the windows and the log receive. state_of chooses a
 * state and, for errors and hints, a kind; to_json then writes both as the event's object, and
 * debug gives the log form. Kinds travel as views and are copied into strings when the JSON or log
 * text is built.
 */
#include "dictation/task/state.hpp"

#include "util/overloaded.hpp"

namespace corvella::dictation {

std::string_view StatePayload::state_word() const {
  switch (state) {
    case State::Idle:
      return "idle";
    case State::Starting:
      return "starting";
    case State::Listening:
      return "listening";
    case State::Ending:
      return "ending";
    case State::Error:
      return "error";
    case State::Hint:
      return "hint";
  }
  // The named states have returned above, so this serves a value outside the enumeration.
  return "idle";
}

std::string StatePayload::debug() const {
  switch (state) {
    case State::Idle:
      return "Idle";
    case State::Starting:
      return "Starting";
    case State::Listening:
      return "Listening";
    case State::Ending:
      return "Ending";
    case State::Error:
      return "Error(" + std::string(kind) + ")";
    case State::Hint:
      return "Hint(" + std::string(kind) + ")";
  }
  return "Idle";
}

OrderedJson StatePayload::to_json(const std::optional<std::string>& app) const {
  OrderedJson out = OrderedJson::object();
  out["state"] = std::string(state_word());
  if (has_kind()) out["kind"] = std::string(kind);
  // The name goes out with this one error: for "mic_denied" a given app is ignored.
  if (state == State::Error && kind == "secure_input" && app) out["app"] = *app;
  return out;
}

// Several ends share a word, so the windows cannot tell Refused from NoAnswer, or Dropped from
// Unexpected.
std::string_view relay_end_kind(const RelayEnd& end) {
  using K = RelayEnd::Kind;
  switch (end.kind) {
    case K::Normal:
    case K::GrantedTimeReached:
      return "ended";
    case K::TicketRefused:
      return "ticket_refused";
    case K::ProtocolError:
      return "protocol";
    case K::Idle:
      return "idle";
    case K::VendorFailed:
      return "vendor";
    case K::DatabaseUnavailable:
      return "server";
    case K::Refused:
    case K::NoAnswer:
      return "relay_unavailable";
    case K::Dropped:
    case K::Unexpected:
      return "relay";
  }
  return "relay";
}

StatePayload state_of(const Indicator& indicator) {
  // There is no catch-all, so a new indicator alternative does not compile until it is mapped
  // here. A relay end becomes an error payload even when it is Normal, with the kind "ended".
  return std::visit(
      Overloaded{
          [](const indicator::Listening&) { return StatePayload::listening(); },
          [](const indicator::Finishing&) { return StatePayload::ending(); },
          [](const indicator::Idle&) { return StatePayload::idle(); },
          [](const indicator::MicPrompted&) { return StatePayload::error("mic_prompted"); },
          [](const indicator::MicDenied&) { return StatePayload::error("mic_denied"); },
          [](const indicator::Refused& refused) { return StatePayload::error(refused.error.kind()); },
          [](const indicator::Capture& capture) { return StatePayload::error(capture_error_text(capture.error)); },
          [](const indicator::Typing& typing) { return StatePayload::error(inject_error_kind(typing.error)); },
          [](const indicator::Ended& ended) { return StatePayload::error(relay_end_kind(ended.end)); },
          [](const indicator::HoldFn&) { return StatePayload::hint("hold_fn"); },
      },
      indicator);
}

} // namespace corvella::dictation
