#pragma once

// The decision core of press-and-hold dictation and the values it shares with the rest of the engine.
// The controller is a pure state machine: it takes one event at a time and answers with the commands
// the dictation task carries out in order. It does no input or output, reads no clock and takes no
// lock, so every decision can be checked as a table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictation/core/capture_error.hpp"
#include "dictation/core/language.hpp"
#include "dictation/core/relay_end.hpp"
#include "dictation/core/ticket_error.hpp"
#include "dictation/logic/inject.hpp"

namespace corvella::dictation {

// The mode and language of one dictation, copied when it starts.
struct Choice {
  Language language = Language::Auto;
  bool medical = false;

  bool operator==(const Choice&) const = default;
};

// Where the running dictation stands.
enum class Phase : std::uint8_t {
  Inactive = 0,
  AwaitingTicket = 1,
  ConnectingRelay = 2,
  Recording = 3,
  Draining = 4,
  FinalTyping = 5,
};

std::string_view phase_name(Phase phase);

// What the indicator window is to show; the task turns it into the window's state event.
namespace indicator {
struct Listening {
  bool operator==(const Listening&) const = default;
};
struct Finishing {
  bool operator==(const Finishing&) const = default;
};
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct MicPrompted {
  bool operator==(const MicPrompted&) const = default;
};
struct MicDenied {
  bool operator==(const MicDenied&) const = default;
};
struct Refused {
  TicketError error;
  bool operator==(const Refused&) const = default;
};
struct Capture {
  CaptureError error;
  bool operator==(const Capture&) const = default;
};
struct Typing {
  InjectError error;
  bool operator==(const Typing&) const = default;
};
struct Ended {
  RelayEnd end;
  bool operator==(const Ended&) const = default;
};
// Never produced by the controller: the task shows it after a too-short tap.
struct HoldFn {
  bool operator==(const HoldFn&) const = default;
};
} // namespace indicator

using Indicator = std::variant<indicator::Listening, indicator::Finishing, indicator::Idle, indicator::MicPrompted,
                               indicator::MicDenied, indicator::Refused, indicator::Capture, indicator::Typing,
                               indicator::Ended, indicator::HoldFn>;

// The events the controller is told about.
struct StartRequested {
  Choice choice;
  // The system's microphone authorization: 0 not determined, 1 restricted, 2 denied, 3 authorized.
  std::uint8_t mic = 0;
};
struct StopRequested {};
struct CancelRequested {};
struct TicketGranted {
  std::string session_id;
};
struct TicketRefused {
  TicketError error;
};
struct RelayStarted {};
struct TranscriptChanged {
  // The visible text (final segments and the partial one) as a change of the one the session reported
  // before (the empty text before its first change).
  TextChange text;
  // The bytes at the start of the visible text that are final segments.
  std::size_t stable = 0;
};
struct TypingModeChosen {
  TypingMode mode = TypingMode::Committed;
};
struct RelayEnded {
  RelayEnd end;
};
struct TypingFailed {
  InjectError error;
};
struct TypingFinished {
  std::variant<Outcome, InjectError> result;
};
struct CaptureFailed {
  CaptureError error;
};
struct DismissRequested {};
struct PasteLastRequested {};

using Event = std::variant<StartRequested, StopRequested, CancelRequested, TicketGranted, TicketRefused, RelayStarted,
                           TranscriptChanged, TypingModeChosen, RelayEnded, TypingFailed, TypingFinished, CaptureFailed,
                           DismissRequested, PasteLastRequested>;

// The commands the controller asks for, carried out by the task in list order.
struct RequestMic {
  bool operator==(const RequestMic&) const = default;
};
struct Begin {
  bool operator==(const Begin&) const = default;
};
struct RequestTicket {
  Choice choice;
  bool operator==(const RequestTicket&) const = default;
};
struct OpenRelay {
  std::string session_id;
  bool operator==(const OpenRelay&) const = default;
};
struct ReleasePreRoll {
  bool operator==(const ReleasePreRoll&) const = default;
};
struct StopMic {
  bool operator==(const StopMic&) const = default;
};
struct DropAudio {
  bool operator==(const DropAudio&) const = default;
};
struct SendEndOfStream {
  bool operator==(const SendEndOfStream&) const = default;
};
struct Inject {
  // The text to type, as a change of the text of the dictation's Inject before (the empty text before
  // its first).
  TextChange text;
  bool operator==(const Inject&) const = default;
};
struct InjectEnd {
  std::string text;
  bool operator==(const InjectEnd&) const = default;
};
struct SaveHistory {
  std::string text;
  Outcome outcome = Outcome::NotTyped;
  Language language = Language::Auto;
  std::optional<std::string> session_id;
  bool operator==(const SaveHistory&) const = default;
};
struct Indicate {
  Indicator indicator;
  bool operator==(const Indicate&) const = default;
};
struct ReleaseTicket {
  std::string session_id;
  bool operator==(const ReleaseTicket&) const = default;
};
struct Retype {
  std::string text;
  bool operator==(const Retype&) const = default;
};

using Command = std::variant<RequestMic, Begin, RequestTicket, OpenRelay, ReleasePreRoll, StopMic, DropAudio,
                             SendEndOfStream, Inject, InjectEnd, SaveHistory, Indicate, ReleaseTicket, Retype>;
using Commands = std::vector<Command>;

// The debug name of a command's variant ("Begin", "Indicate", ...).
std::string_view command_name(const Command& command);

class Controller {
 public:
  // Handles one event; an event the current phase does not handle yields nothing and changes nothing.
  Commands on(Event event);

  Phase phase() const { return phase_; }
  const std::optional<std::string>& last_text() const { return last_text_; }

 private:
  Commands on_start(StartRequested start);
  Commands on_transcript(TranscriptChanged changed);
  Commands on_relay_ended(RelayEnd end);

  // Zero or one StopMic: the microphone is stopped at most once per dictation.
  Commands stop_mic();
  // Gives up the dictation: stops and discards the audio, shows the extra commands (or nothing), and
  // returns to Inactive.
  Commands abandon(Commands extra);
  // The history entry of the running dictation; what it stores is also what paste last types.
  SaveHistory history(Outcome outcome);
  void reset();
  Commands finish(Commands commands);

  // The transcript heard so far, once a change of it came while recording; empty before.
  const std::string& text() const;

  // The session's visible text, kept up to date from its first change (a change that comes before
  // recording starts is kept but not heard), and the bytes at its start that are final segments.
  std::string transcript_;
  std::size_t stable_ = 0;
  bool heard_ = false;
  // The bytes at the start of transcript_ that the text of the last Inject still shares with it.
  std::size_t injected_ = 0;
  std::optional<std::string> session_id_;
  std::optional<Choice> choice_;
  bool released_ = false;
  bool cancelled_ = false;
  bool typing_failed_ = false;
  bool typed_any_ = false;
  TypingMode typing_mode_ = TypingMode::Committed;
  bool mic_stopped_ = false;
  std::optional<std::string> last_text_;
  Phase phase_ = Phase::Inactive;
};

} // namespace corvella::dictation
