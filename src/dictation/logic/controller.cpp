/*
 * Runs one dictation at a time: each event is weighed against the current phase, updates the
 * fields and yields commands to be carried out in order. A start asks for a ticket, the ticket
 * opens a relay and the relay's start begins recording; a stop, cancel or capture failure then
 * leads to Draining, where the relay's end decides what is typed, saved or shown. A normal end
 * with text passes through FinalTyping first. Every end goes through finish, which clears the
 * dictation's fields but keeps last_text_, so commands that need those fields must be built before
 * it.
 */
#include "dictation/logic/controller.hpp"

#include <algorithm>
#include <array>

#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace corvella::dictation {

std::string_view phase_name(Phase phase) {
  // Indexed by the enumerator's value, so the order must follow Phase. A value past the end reads
  // as Inactive.
  static constexpr std::array<std::string_view, 6> names{"Inactive",  "AwaitingTicket", "ConnectingRelay",
                                                         "Recording", "Draining",       "FinalTyping"};
  const auto index = static_cast<std::size_t>(phase);
  return index < names.size() ? names[index] : "Inactive";
}

std::string_view command_name(const Command& command) {
  // Indexed by position in the variant, so the order must follow Command. An alternative added
  // without a name at the end still compiles and gives an empty name.
  static constexpr std::array<std::string_view, std::variant_size_v<Command>> names{
      "RequestMic",      "Begin",  "RequestTicket", "OpenRelay",   "ReleasePreRoll", "StopMic",       "DropAudio",
      "SendEndOfStream", "Inject", "InjectEnd",     "SaveHistory", "Indicate",       "ReleaseTicket", "Retype"};
  return names[command.index()];
}

namespace {

Command show(Indicator indicator) {
  return Indicate{std::move(indicator)};
}

void append(Commands& to, Commands from) {
  for (auto& command : from) to.push_back(std::move(command));
}

} // namespace

Commands Controller::on(Event event) {
  // The handlers get references into the by-value event, so they may move strings out of it.
  return std::visit(Overloaded{
                        [&](StartRequested& start) { return on_start(std::move(start)); },
                        [&](StopRequested&) -> Commands {
                          // The relay has not started, so the end of stream cannot be sent yet.
                          // The phase stays and released_ makes RelayStarted send it; a second
                          // stop only shows Finishing again.
                          if (phase_ == Phase::AwaitingTicket || phase_ == Phase::ConnectingRelay) {
                            released_ = true;
                            auto out = stop_mic();
                            out.push_back(show(indicator::Finishing{}));
                            return out;
                          }
                          if (phase_ == Phase::Recording) {
                            auto out = stop_mic();
                            out.push_back(SendEndOfStream{});
                            phase_ = Phase::Draining;
                            return out;
                          }
                          return {};
                        },
                        [&](CancelRequested&) -> Commands {
                          switch (phase_) {
                            case Phase::AwaitingTicket:
                              return abandon({});
                            // The relay is already being opened, so its end is awaited in Draining
                            // instead of finishing here. RelayStarted is ignored in that phase, so
                            // the pre-roll is never released, and cancelled_ makes the relay's end
                            // save nothing.
                            case Phase::ConnectingRelay: {
                              auto out = stop_mic();
                              out.push_back(DropAudio{});
                              out.push_back(SendEndOfStream{});
                              if (session_id_) out.push_back(ReleaseTicket{*session_id_});
                              cancelled_ = true;
                              phase_ = Phase::Draining;
                              return out;
                            }
                            // If no Inject was issued, the dictation ends without a history entry
                            // even when text was heard, as with a partial segment in committed
                            // mode.
                            case Phase::Recording: {
                              auto out = stop_mic();
                              out.push_back(SendEndOfStream{});
                              // Text already typed stays: the dictation then completes like a release.
                              if (!typed_any_) cancelled_ = true;
                              phase_ = Phase::Draining;
                              return out;
                            }
                            default:
                              return {};
                          }
                        },
                        [&](TicketGranted& granted) -> Commands {
                          // A grant that arrives after the dictation was given up goes straight
                          // back. The id comes from the event, because session_id_ has been reset.
                          if (phase_ == Phase::Inactive) return {ReleaseTicket{std::move(granted.session_id)}};
                          if (phase_ != Phase::AwaitingTicket) return {};
                          // Copied before the return below moves the string away; releasing the
                          // ticket and the history entry need it later.
                          session_id_ = granted.session_id;
                          phase_ = Phase::ConnectingRelay;
                          return {OpenRelay{std::move(granted.session_id)}};
                        },
                        [&](TicketRefused& refused) -> Commands {
                          if (phase_ != Phase::AwaitingTicket) return {};
                          return abandon({show(indicator::Refused{refused.error})});
                        },
                        [&](RelayStarted&) -> Commands {
                          if (phase_ != Phase::ConnectingRelay) return {};
                          // The pre-roll is released before the end of stream, so a shortcut let
                          // go while connecting still gets its early audio sent.
                          Commands out{ReleasePreRoll{}};
                          if (released_) {
                            out.push_back(SendEndOfStream{});
                            phase_ = Phase::Draining;
                          } else {
                            phase_ = Phase::Recording;
                          }
                          return out;
                        },
                        [&](TranscriptChanged& changed) { return on_transcript(std::move(changed)); },
                        [&](TypingModeChosen& chosen) -> Commands {
                          // The mode lasts for one dictation: on_start resets it to Committed, so
                          // a choice made while Inactive would be lost anyway.
                          if (phase_ != Phase::Inactive) typing_mode_ = chosen.mode;
                          return {};
                        },
                        [&](RelayEnded& ended) -> Commands {
                          if (phase_ == Phase::ConnectingRelay) {
                            // The ticket was granted but never used: give it back before anything is shown, or the
                            // next press is refused as "in flight" until the ticket expires.
                            Commands extra;
                            if (session_id_ && !cancelled_) extra.push_back(ReleaseTicket{*session_id_});
                            if (!cancelled_) extra.push_back(show(indicator::Ended{ended.end}));
                            // No text counts as heard before recording, so there is nothing to
                            // save, and even a normal end is shown as Ended here.
                            return abandon(std::move(extra));
                          }
                          if (phase_ == Phase::Recording || phase_ == Phase::Draining) return on_relay_ended(ended.end);
                          return {};
                        },
                        [&](TypingFailed& failed) -> Commands {
                          if (phase_ != Phase::Recording && phase_ != Phase::Draining) return {};
                          // Only the first failure is shown. The phase stays, so the transcript
                          // keeps growing and can be saved when the relay ends.
                          const bool first = !typing_failed_;
                          typing_failed_ = true;
                          if (!first) return {};
                          return {show(indicator::Typing{failed.error})};
                        },
                        [&](TypingFinished& finished) -> Commands {
                          if (phase_ != Phase::FinalTyping) return {};
                          Commands out;
                          // Both branches save the text, a failure as NotTyped, so paste last can
                          // still type it.
                          if (const auto* outcome = std::get_if<Outcome>(&finished.result)) {
                            out.push_back(history(*outcome));
                            out.push_back(show(indicator::Idle{}));
                          } else {
                            out.push_back(history(Outcome::NotTyped));
                            out.push_back(show(indicator::Typing{std::get<InjectError>(finished.result)}));
                          }
                          return finish(std::move(out));
                        },
                        [&](CaptureFailed& failed) -> Commands {
                          switch (phase_) {
                            case Phase::AwaitingTicket:
                              return abandon({show(indicator::Capture{failed.error})});
                            case Phase::ConnectingRelay:
                              // Setting mic_stopped_ by hand keeps the relay's end from asking for
                              // StopMic after the capture failed. cancelled_ is set only in this
                              // phase; a failure while recording still types or saves what was
                              // heard.
                              cancelled_ = true;
                              mic_stopped_ = true;
                              phase_ = Phase::Draining;
                              return {DropAudio{}, SendEndOfStream{}, show(indicator::Capture{failed.error})};
                            case Phase::Recording:
                              mic_stopped_ = true;
                              phase_ = Phase::Draining;
                              return {SendEndOfStream{}, show(indicator::Capture{failed.error})};
                            default:
                              return {};
                          }
                        },
                        [&](DismissRequested&) -> Commands {
                          if (phase_ != Phase::Inactive) return {};
                          return {show(indicator::Idle{})};
                        },
                        [&](PasteLastRequested&) -> Commands {
                          // last_text_ is set only by history, so there is nothing to retype until
                          // a dictation has produced an entry.
                          if (phase_ != Phase::Inactive || !last_text_) return {};
                          return {Retype{*last_text_}};
                        },
                    },
                    event);
}

Commands Controller::on_start(StartRequested start) {
  if (phase_ != Phase::Inactive) return {};
  // Without authorization the phase stays Inactive, so a new StartRequested is needed after the
  // prompt. Any value above 2 counts as authorized.
  if (start.mic == 0) return {RequestMic{}, show(indicator::MicPrompted{})};
  if (start.mic <= 2) return {show(indicator::MicDenied{})};
  // Must come before choice_ is stored, which it would clear.
  reset();
  choice_ = start.choice;
  phase_ = Phase::AwaitingTicket;
  return {Begin{}, RequestTicket{start.choice}, show(indicator::Listening{})};
}

const std::string& Controller::text() const {
  // The function returns a reference, so the empty text has to outlive the call.
  static const std::string nothing;
  return heard_ ? transcript_ : nothing;
}

Commands Controller::on_transcript(TranscriptChanged changed) {
  // A change is relative to the one before it, so every change of the session is kept, also one that
  // comes while the relay is still connecting; the transcript counts from the first one while recording.
  if (phase_ != Phase::ConnectingRelay && phase_ != Phase::Recording && phase_ != Phase::Draining) return {};
  changed.text.apply_to(transcript_);
  // Cut to the transcript's length, so the end taken from it below never lies past the text.
  stable_ = std::min(changed.stable, transcript_.size());
  // Updated also for changes that lead to no Inject, so it holds the shortest prefix shared since
  // the last one: after an Inject of 11 bytes, changes keeping 7 and then 9 leave 7.
  injected_ = std::min(injected_, changed.text.kept);
  if (phase_ == Phase::ConnectingRelay) return {};
  heard_ = true;
  // The transcript is already updated at this point, so after a typing failure the history still
  // gets the full text.
  if (cancelled_ || typing_failed_) return {};
  // Only final segments are typed while recording in committed mode; a partial segment may still change.
  if (typing_mode_ == TypingMode::Committed && stable_ == 0) return {};
  typed_any_ = true;
  const std::size_t end = typing_mode_ == TypingMode::Committed ? stable_ : transcript_.size();
  // With "Hello wurld" typed and a change that keeps 7 bytes and adds "orld", injected_ drops from
  // 11 to 7 and the Inject keeps 7 and carries "orld". In committed mode the final part can be
  // shorter than what is shared: with 11 shared but 5 final, kept is 5 and the new text is empty,
  // which cuts the typed text back.
  const std::size_t kept = std::min(injected_, end);
  injected_ = end;
  return {Inject{TextChange{kept, transcript_.substr(kept, end - kept)}}};
}

// The order of the tests matters. A cancelled dictation may have heard text, so it is dropped
// first; blank text leaves before anything is saved; and a typing failure is handled before the
// normal end, so no InjectEnd follows it.
Commands Controller::on_relay_ended(RelayEnd end) {
  Commands out = stop_mic();
  const bool normal = end.is_normal();
  if (cancelled_) {
    out.push_back(show(indicator::Idle{}));
    return finish(std::move(out));
  }
  // Trimming serves only this test; history and InjectEnd take the text as heard.
  if (trim_unicode(text()).empty()) {
    out.push_back(normal ? show(indicator::Idle{}) : show(indicator::Ended{end}));
    return finish(std::move(out));
  }
  if (typing_failed_) {
    out.push_back(history(Outcome::NotTyped));
    // After a normal end the typing error stays on show.
    if (!normal) out.push_back(show(indicator::Ended{end}));
    return finish(std::move(out));
  }
  if (normal) {
    // Carries the whole text, including a partial segment that committed mode held back. finish
    // has to wait for TypingFinished, because the history entry still needs the transcript, choice
    // and session id.
    out.push_back(InjectEnd{text()});
    phase_ = Phase::FinalTyping;
    return out;
  }
  // After an abnormal end there is no final typing: the entry is Kept if any Inject was issued,
  // else NotTyped.
  out.push_back(history(typed_any_ ? Outcome::Kept : Outcome::NotTyped));
  out.push_back(show(indicator::Ended{end}));
  return finish(std::move(out));
}

Commands Controller::stop_mic() {
  if (mic_stopped_) return {};
  mic_stopped_ = true;
  return {StopMic{}};
}

Commands Controller::abandon(Commands extra) {
  Commands out = stop_mic();
  out.push_back(DropAudio{});
  // Idle is shown only when the caller brings nothing, since after an error it would replace that
  // error on the indicator.
  if (extra.empty())
    out.push_back(show(indicator::Idle{}));
  else
    append(out, std::move(extra));
  return finish(std::move(out));
}

SaveHistory Controller::history(Outcome outcome) {
  // Stored for every outcome, also NotTyped. Must run before finish, which empties the transcript.
  last_text_ = text();
  return SaveHistory{text(), outcome, choice_ ? choice_->language : Language::Auto, session_id_};
}

// Leaves phase_ and last_text_ alone: the callers set the phase, and paste last needs the text
// after the dictation is over.
void Controller::reset() {
  transcript_.clear();
  stable_ = 0;
  heard_ = false;
  injected_ = 0;
  session_id_.reset();
  choice_.reset();
  released_ = false;
  cancelled_ = false;
  typing_failed_ = false;
  typed_any_ = false;
  typing_mode_ = TypingMode::Committed;
  mic_stopped_ = false;
}

Commands Controller::finish(Commands commands) {
  // The commands own their strings, so clearing the fields here does not affect them.
  reset();
  phase_ = Phase::Inactive;
  return commands;
}

} // namespace corvella::dictation
