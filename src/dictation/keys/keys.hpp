#pragma once

// Press-and-hold dictation keys: the seven key actions, the modifier state read from an event's flags
// word, the four fixed shortcut slots, the Matcher that turns modifier and key events into actions, the
// KeyReader that adds the held-key bookkeeping (a swallowed key-down swallows its repeats and key-up),
// and the card's close area that turns a click on the indicator's ✕ into DismissCard.
//
// Everything here is pure: the caller passes the instant of each event, so tests drive it with a clock
// of their own. The process-wide monitor around it lives in key_monitor.hpp.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::dictation {

using KeyClock = std::chrono::steady_clock;
using KeyInstant = KeyClock::time_point;

// In this order; the names are how they are logged.
enum class Action : std::uint8_t { Start, Stop, Cancel, TooShort, HandsFree, PasteLast, DismissCard };
std::string_view action_name(Action action);

// Bits of the 64-bit flags word of a keyboard event. No other bit is looked at.
inline constexpr std::uint64_t kFlagFn = 0x800000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;

// Key codes of the slots (the event system's virtual key codes).
inline constexpr std::uint16_t kKeySpace = 49;
inline constexpr std::uint16_t kKeyEscape = 53;
inline constexpr std::uint16_t kKeyV = 9;

struct Modifiers {
  bool fn = false;
  bool control = false;
  bool option = false;
  bool shift = false;
  bool command = false;

  static Modifiers from_flags(std::uint64_t flags);
  std::uint64_t flags() const;
  bool operator==(const Modifiers&) const = default;
};

// A modifier set alone (no key) or a key with a modifier set. Matching compares all five modifiers, so
// an extra modifier breaks a match.
struct Shortcut {
  std::optional<std::uint16_t> key;
  Modifiers modifiers;

  bool matches_key(std::uint16_t code, const Modifiers& now) const { return key == code && modifiers == now; }
  bool matches_modifiers(const Modifiers& now) const { return !key && modifiers == now; }
};

struct Slots {
  Shortcut dictate;
  Shortcut hands_free;
  Shortcut cancel;
  // Empty while "paste last" is not ready.
  std::optional<Shortcut> paste_last;

  // The fixed values, paste slot included; settings do not change them.
  static Slots configured();
};

struct KeyDecision {
  bool swallow = false;
  std::optional<Action> action;
  bool operator==(const KeyDecision&) const = default;
};

enum class KeyPhase : std::uint8_t { Idle, Held, HandsFree, AwaitingRelease };
std::string_view key_phase_name(KeyPhase phase);

class Matcher {
 public:
  // Starts idle with the paste slot empty.
  Matcher();

  std::optional<Action> modifiers(const Modifiers& now, KeyInstant at);
  KeyDecision key(std::uint16_t code, const Modifiers& now, KeyInstant at);
  // The event system switched the monitor off for a while: a release of the dictate shortcut may have
  // been lost.
  std::optional<Action> tap_revived(const Modifiers& now, KeyInstant at);
  // A dictation ended other than by the dictate shortcut or Escape (an error, the end of the relay,
  // switching dictation off): leave hands-free, so that the next Escape is not swallowed and the next
  // hold starts a dictation instead of only stopping one.
  void end_hands_free();

  // Keeps the phase.
  void set_slots(const Slots& slots) { slots_ = slots; }
  const Slots& slots() const { return slots_; }
  KeyPhase phase() const { return phase_; }

 private:
  // The end of a hold: TooShort for 250 ms or less (a negative span counts as zero), else Stop.
  Action release(KeyInstant at) const;

  Slots slots_;
  KeyPhase phase_ = KeyPhase::Idle;
  KeyInstant held_since_{};
};

class KeyReader {
 public:
  // Sets the modifier state from a flags-changed event and gives the matcher's action. Never swallowed.
  std::optional<Action> flags(std::uint64_t flags, KeyInstant at);
  KeyDecision key_down(std::uint16_t code, bool repeat, KeyInstant at);
  // True (swallow) for the key-up of a held key. Key-ups never cause an action.
  bool key_up(std::uint16_t code);
  // The key-ups of held keys may have been lost while the monitor was off.
  std::optional<Action> tap_revived(std::uint64_t flags, KeyInstant at);

  Matcher& matcher() { return matcher_; }
  const Matcher& matcher() const { return matcher_; }
  const std::vector<std::uint16_t>& held() const { return held_; }
  const Modifiers& modifiers() const { return modifiers_; }

 private:
  std::vector<std::uint16_t> held_;
  Modifiers modifiers_;
  Matcher matcher_;
};

// Facts about the key event that caused a Cancel, for the log line.
struct KeyEvidence {
  std::int64_t source_state = 0;
  std::int64_t user_data = 0;
  std::int32_t process_id = 0;
  std::uint16_t key_code = 0;

  // "cancelled by key {} · pid {} · source state {} ({}) · user data 0x{:x}"
  std::string text() const;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Follows the close button of the card the indicator shows; clicks are in global screen points.
class CardClose {
 public:
  enum class State : std::uint8_t { NoCard, Shown, Armed };
  static constexpr std::chrono::seconds kLifetime{6};

  // A kind shows a card (usable for 6 seconds); none hides it. An earlier close area is forgotten.
  void show(std::optional<std::string> kind, KeyInstant now);
  // Accepted only for finite values with a positive size, while the card of that kind is shown.
  void close_at(std::string_view kind, const Rect& area);
  // True (swallow) for a click on the armed close area before the deadline; the card is then gone.
  bool mouse_down(double x, double y, KeyInstant now);
  // True for the mouse-up of a swallowed close click.
  bool mouse_up();

  State state() const { return state_; }
  // The close area while armed and the card's time has not run out.
  std::optional<Rect> armed_area(KeyInstant now) const {
    return state_ == State::Armed && now < deadline_ ? std::optional<Rect>(area_) : std::nullopt;
  }
  // When the armed close area stops taking clicks; none while not armed.
  std::optional<KeyInstant> armed_until() const {
    return state_ == State::Armed ? std::optional<KeyInstant>(deadline_) : std::nullopt;
  }

 private:
  State state_ = State::NoCard;
  Rect area_;
  KeyInstant deadline_{};
  std::optional<std::string> kind_;
  bool pressed_ = false;
};

} // namespace corvella::dictation
