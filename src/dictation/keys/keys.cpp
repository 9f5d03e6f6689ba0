/*
 * Turns modifier and key events into dictation actions through a four-phase state machine, and
 * tracks swallowed keys and the close area of a card. KeyReader decodes and stores the flags word
 * and hands it to the Matcher with every fresh key-down, so a key is judged against the modifiers
 * of the last flags event. The Matcher's phase decides what an event means; the start of a hold is
 * stored on entering Held and read when the hold ends. CardClose shares nothing with them and
 * needs its calls in order: show, then close_at, then the click.
 */
#include "dictation/keys/keys.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace corvella::dictation {

std::string_view action_name(Action action) {
  switch (action) {
    case Action::Start:
      return "Start";
    case Action::Stop:
      return "Stop";
    case Action::Cancel:
      return "Cancel";
    case Action::TooShort:
      return "TooShort";
    case Action::HandsFree:
      return "HandsFree";
    case Action::PasteLast:
      return "PasteLast";
    case Action::DismissCard:
      return "DismissCard";
  }
  return "?";
}

std::string_view key_phase_name(KeyPhase phase) {
  switch (phase) {
    case KeyPhase::Idle:
      return "idle";
    case KeyPhase::Held:
      return "held";
    case KeyPhase::HandsFree:
      return "hands-free";
    case KeyPhase::AwaitingRelease:
      return "awaiting release";
  }
  return "?";
}

Modifiers Modifiers::from_flags(std::uint64_t flags) {
  return Modifiers{.fn = (flags & kFlagFn) != 0,
                   .control = (flags & kFlagControl) != 0,
                   .option = (flags & kFlagOption) != 0,
                   .shift = (flags & kFlagShift) != 0,
                   .command = (flags & kFlagCommand) != 0};
}

std::uint64_t Modifiers::flags() const {
  return (fn ? kFlagFn : 0) | (control ? kFlagControl : 0) | (option ? kFlagOption : 0) | (shift ? kFlagShift : 0) |
         (command ? kFlagCommand : 0);
}

Slots Slots::configured() {
  return Slots{.dictate = {std::nullopt, Modifiers{.fn = true}},
               .hands_free = {kKeySpace, Modifiers{.fn = true}},
               .cancel = {kKeyEscape, Modifiers{}},
               .paste_last = Shortcut{kKeyV, Modifiers{.control = true, .command = true}}};
}

// Until set_slots supplies a paste slot, the Idle phase lets every key through.
Matcher::Matcher() : slots_(Slots::configured()) {
  slots_.paste_last.reset();
}

Action Matcher::release(KeyInstant at) const {
  const auto held = std::max(at - held_since_, KeyClock::duration::zero());
  return held <= std::chrono::milliseconds(250) ? Action::TooShort : Action::Stop;
}

std::optional<Action> Matcher::modifiers(const Modifiers& now, KeyInstant at) {
  const bool match = slots_.dictate.matches_modifiers(now);
  switch (phase_) {
    case KeyPhase::Idle:
      if (!match) return std::nullopt;
      phase_ = KeyPhase::Held;
      held_since_ = at;
      return Action::Start;
    case KeyPhase::Held:
      // Any change from the exact set ends the hold, not only letting go of fn: adding shift does
      // it too.
      if (match) return std::nullopt;
      phase_ = KeyPhase::Idle;
      return release(at);
    case KeyPhase::HandsFree:
      // The release of the original hold lands here without a match and is ignored, so dictation
      // goes on with no key down. The next exact press stops it, and AwaitingRelease then absorbs
      // that press.
      if (!match) return std::nullopt;
      phase_ = KeyPhase::AwaitingRelease;
      return Action::Stop;
    case KeyPhase::AwaitingRelease:
      if (!match) phase_ = KeyPhase::Idle;
      return std::nullopt;
  }
  return std::nullopt;
}

KeyDecision Matcher::key(std::uint16_t code, const Modifiers& now, KeyInstant /*at*/) {
  switch (phase_) {
    case KeyPhase::Held:
      if (slots_.hands_free.matches_key(code, now)) {
        phase_ = KeyPhase::HandsFree;
        return {true, Action::HandsFree};
      }
      // Another key cancels but is not swallowed. Going to Idle here would let the next flags
      // event that still matches start a new dictation, so the release is awaited first.
      phase_ = KeyPhase::AwaitingRelease;
      return {false, Action::Cancel};
    case KeyPhase::HandsFree:
      // With the configured slots Escape counts only without modifiers. The dictate modifiers are
      // therefore up, and the phase can go straight to Idle.
      if (slots_.cancel.matches_key(code, now)) {
        phase_ = KeyPhase::Idle;
        return {true, Action::Cancel};
      }
      return {};
    case KeyPhase::Idle:
      if (slots_.paste_last && slots_.paste_last->matches_key(code, now)) return {true, Action::PasteLast};
      return {};
    case KeyPhase::AwaitingRelease:
      return {};
  }
  return {};
}

std::optional<Action> Matcher::tap_revived(const Modifiers& now, KeyInstant at) {
  // The time of a lost release is unknown, so the hold is measured up to the revival: let go after
  // 100 ms but revived at 400 ms, it gives Stop. A shortcut found down while Idle starts nothing.
  const bool still_held = slots_.dictate.matches_modifiers(now);
  if (phase_ == KeyPhase::Held && !still_held) {
    phase_ = KeyPhase::Idle;
    return release(at);
  }
  if (phase_ == KeyPhase::AwaitingRelease && !still_held) phase_ = KeyPhase::Idle;
  return std::nullopt;
}

void Matcher::end_hands_free() {
  if (phase_ == KeyPhase::HandsFree) phase_ = KeyPhase::Idle;
}

std::optional<Action> KeyReader::flags(std::uint64_t flags, KeyInstant at) {
  modifiers_ = Modifiers::from_flags(flags);
  return matcher_.modifiers(modifiers_, at);
}

KeyDecision KeyReader::key_down(std::uint16_t code, bool repeat, KeyInstant at) {
  const bool held = std::find(held_.begin(), held_.end(), code) != held_.end();
  // Repeats follow their first key-down and skip the matcher. The space that switched to
  // hands-free would no longer match in that phase, and its repeats would get through.
  if (repeat) return {held, std::nullopt};
  const KeyDecision decision = matcher_.key(code, modifiers_, at);
  // A code is stored once, so a single key_up removes it completely.
  if (decision.swallow && !held) held_.push_back(code);
  return decision;
}

bool KeyReader::key_up(std::uint16_t code) {
  const auto found = std::find(held_.begin(), held_.end(), code);
  if (found == held_.end()) return false;
  // The last entry takes its place: the order of held keys does not matter.
  *found = held_.back();
  held_.pop_back();
  return true;
}

std::optional<Action> KeyReader::tap_revived(std::uint64_t flags, KeyInstant at) {
  modifiers_ = Modifiers::from_flags(flags);
  // A code whose key-up was lost would stay here and swallow the key-up of a later press that was
  // itself let through.
  held_.clear();
  return matcher_.tap_revived(modifiers_, at);
}

std::string KeyEvidence::text() const {
  const std::string_view state = source_state == 0 ? "combined" : source_state == 1 ? "hid" : "private";
  // The cast prints negative user data as its bit pattern: -1 becomes 0xffffffffffffffff.
  return fmt::format("cancelled by key {} · pid {} · source state {} ({}) · user data 0x{:x}", key_code, process_id,
                     source_state, state, static_cast<std::uint64_t>(user_data));
}

// A new card is Shown, not Armed, so clicks do nothing until close_at supplies an area. pressed_
// is left alone, so the mouse-up of a close click is still swallowed if a card appears in between.
void CardClose::show(std::optional<std::string> kind, KeyInstant now) {
  state_ = kind ? State::Shown : State::NoCard;
  deadline_ = kind ? now + kLifetime : now;
  kind_ = std::move(kind);
  area_ = Rect{};
}

void CardClose::close_at(std::string_view kind, const Rect& area) {
  const bool finite = std::isfinite(area.x) && std::isfinite(area.y) && std::isfinite(area.width) &&
                      std::isfinite(area.height) && area.width > 0 && area.height > 0;
  // A rejected area leaves an earlier one armed. After a close click the state is NoCard, so a
  // late area for the same kind cannot arm it again.
  if (!finite || state_ == State::NoCard || !kind_ || *kind_ != kind) return;
  area_ = area;
  state_ = State::Armed;
}

bool CardClose::mouse_down(double x, double y, KeyInstant now) {
  // The right and bottom edges are outside: with x 10 and width 20, 10 counts and 30 does not.
  const bool inside = x >= area_.x && y >= area_.y && x < area_.x + area_.width && y < area_.y + area_.height;
  // Every press overwrites pressed_, which also clears a flag left by a close click whose mouse-up
  // never came.
  pressed_ = state_ == State::Armed && now < deadline_ && inside;
  if (pressed_) state_ = State::NoCard;
  return pressed_;
}

bool CardClose::mouse_up() {
  return std::exchange(pressed_, false);
}

} // namespace corvella::dictation
