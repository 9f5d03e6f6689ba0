// The key tables: modifier and key events with instants of a test clock, through the KeyReader (and so
// the Matcher), each step with the swallow decision and action it must give; the card's close area.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dictation/keys/keys.hpp"

namespace corvella::dictation {
namespace {

using std::chrono::milliseconds;

// Runs tables of input against the key and card logic and compares each answer with the expected
// one. A scenario feeds its steps in order to one KeyReader, whose Matcher keeps the phase between
// them, so a step means something only after those before it. The card tests drive CardClose the
// same way: show a card, report its close area, then press and release the mouse. Instants are
// passed in as arguments, so limits of 250 ms or 6 seconds are tested without waiting.
enum class Kind { Flags, Down, Repeat, Up, Revive, EndHandsFree, PasteReady };

// Flags and Revive steps yield only an action and Up only a swallow decision; the runner leaves
// the other half at its default, so their rows must expect false or no action there.
struct Step {
  Kind kind;
  // Flags and Revive take the whole modifier state, not a change. Down, Repeat and Up take a key
  // code, PasteReady takes zero for not ready and anything else for ready, and EndHandsFree
  // ignores it.
  std::uint64_t value; // flags, or a key code
  // Counted from the scenario's zero instant, not from the step before. Up, EndHandsFree and
  // PasteReady do not pass it on.
  int at_ms;
  bool swallow;
  // Unset demands that no action comes; it does not mean that the action goes unchecked.
  std::optional<Action> action;
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
  // Compared once, after the last step. It tells apart endings that the actions alone leave open,
  // such as Held and AwaitingRelease.
  KeyPhase final_phase;
};

constexpr std::uint64_t Fn = kFlagFn;
constexpr std::uint64_t None = 0;
// Zero is a real key code, so the rows with this key also show that zero is not taken for "no
// key".
constexpr std::uint16_t A = 0;
constexpr std::uint16_t Arrow = 123;

// Each step gives exactly its swallow decision and action (none when unset).
std::vector<Scenario> scenarios() {
  using enum Kind;
  // A hold is measured from the Flags step that sets fn to the one that clears it, and the limit
  // itself is still too short: 250 - 0 gives TooShort, 251 - 0 gives Stop. A release at 100 after
  // a start at 500 would be -400 and counts as zero. A key whose press was swallowed has its
  // repeats and key-up swallowed too, so the application never sees part of a key stroke; a key
  // whose press passed has them pass.
  return {
      {"hold past 250 ms stops",
       {{Flags, Fn, 0, false, Action::Start}, {Flags, None, 400, false, Action::Stop}},
       KeyPhase::Idle},
      {"hold of 100 ms is too short",
       {{Flags, Fn, 0, false, Action::Start}, {Flags, None, 100, false, Action::TooShort}},
       KeyPhase::Idle},
      {"exactly 250 ms is still too short",
       {{Flags, Fn, 0, false, Action::Start}, {Flags, None, 250, false, Action::TooShort}},
       KeyPhase::Idle},
      {"251 ms stops", {{Flags, Fn, 0, false, Action::Start}, {Flags, None, 251, false, Action::Stop}}, KeyPhase::Idle},
      {"a release before the start counts as zero",
       {{Flags, Fn, 500, false, Action::Start}, {Flags, None, 100, false, Action::TooShort}},
       KeyPhase::Idle},
      {"space while held: hands-free, space swallowed with repeats and key-up, fn again stops",
       {{Flags, Fn, 0, false, Action::Start},
        {Down, kKeySpace, 100, true, Action::HandsFree},
        {Repeat, kKeySpace, 150, true, {}},
        {Up, kKeySpace, 200, true, {}},
        {Flags, None, 300, false, {}},
        {Flags, Fn, 2000, false, Action::Stop},
        {Flags, None, 2100, false, {}}},
       KeyPhase::Idle},
      {"a letter while held cancels and passes; nothing until fn is let go",
       {{Flags, Fn, 0, false, Action::Start},
        {Down, A, 100, false, Action::Cancel},
        {Repeat, A, 150, false, {}},
        {Up, A, 200, false, {}},
        {Down, kKeySpace, 250, false, {}},
        {Flags, None, 300, false, {}},
        {Flags, Fn, 400, false, Action::Start}},
       KeyPhase::Held},
      {"an arrow while held cancels",
       {{Flags, Fn, 0, false, Action::Start}, {Down, Arrow, 10, false, Action::Cancel}},
       KeyPhase::AwaitingRelease},
      {"escape while held cancels through any other key and reaches the application",
       {{Flags, Fn, 0, false, Action::Start}, {Down, kKeyEscape, 10, false, Action::Cancel}},
       KeyPhase::AwaitingRelease},
      {"shift while held stops",
       {{Flags, Fn, 0, false, Action::Start}, {Flags, Fn | kFlagShift, 300, false, Action::Stop}},
       KeyPhase::Idle},
      {"shift while held briefly is too short",
       {{Flags, Fn, 0, false, Action::Start}, {Flags, Fn | kFlagShift, 50, false, Action::TooShort}},
       KeyPhase::Idle},
      {"fn with another modifier from idle starts nothing",
       {{Flags, Fn | kFlagControl, 0, false, {}}, {Flags, None, 10, false, {}}},
       KeyPhase::Idle},
      {"hands-free: escape cancels swallowed, other keys pass",
       {{Flags, Fn, 0, false, Action::Start},
        {Down, kKeySpace, 10, true, Action::HandsFree},
        {Flags, None, 20, false, {}},
        {Down, A, 30, false, {}},
        {Up, A, 40, false, {}},
        {Down, kKeyEscape, 50, true, Action::Cancel},
        {Up, kKeyEscape, 60, true, {}},
        {Down, kKeyEscape, 70, false, {}}},
       KeyPhase::Idle},
      {"hands-free: escape with shift is no cancel",
       {{Flags, Fn, 0, false, Action::Start},
        {Down, kKeySpace, 10, true, Action::HandsFree},
        {Flags, kFlagShift, 20, false, {}},
        {Down, kKeyEscape, 30, false, {}}},
       KeyPhase::HandsFree},
      {"paste last when ready: V swallowed with repeats and key-up, modifiers pass",
       {{PasteReady, 1, 0, false, {}},
        {Flags, kFlagControl | kFlagCommand, 10, false, {}},
        {Down, kKeyV, 20, true, Action::PasteLast},
        {Repeat, kKeyV, 30, true, {}},
        {Up, kKeyV, 40, true, {}},
        {Flags, None, 50, false, {}}},
       KeyPhase::Idle},
      {"paste last not ready passes",
       {{Flags, kFlagControl | kFlagCommand, 10, false, {}}, {Down, kKeyV, 20, false, {}}, {Up, kKeyV, 30, false, {}}},
       KeyPhase::Idle},
      {"paste last with an extra modifier passes",
       {{PasteReady, 1, 0, false, {}},
        {Flags, kFlagControl | kFlagCommand | kFlagShift, 10, false, {}},
        {Down, kKeyV, 20, false, {}}},
       KeyPhase::Idle},
      {"a repeat of a key that was never held passes", {{Repeat, A, 0, false, {}}}, KeyPhase::Idle},
      {"fn released while the monitor was off: revival stops",
       {{Flags, Fn, 0, false, Action::Start}, {Revive, None, 900, false, Action::Stop}},
       KeyPhase::Idle},
      {"revival soon after the start is too short",
       {{Flags, Fn, 0, false, Action::Start}, {Revive, None, 90, false, Action::TooShort}},
       KeyPhase::Idle},
      {"revival with fn still down changes nothing",
       {{Flags, Fn, 0, false, Action::Start}, {Revive, Fn, 900, false, {}}},
       KeyPhase::Held},
      {"revival forgets held keys",
       {{Flags, Fn, 0, false, Action::Start},
        {Down, kKeySpace, 10, true, Action::HandsFree},
        {Revive, None, 20, false, {}},
        {Up, kKeySpace, 30, false, {}}},
       KeyPhase::HandsFree},
      {"revival ends awaiting release",
       {{Flags, Fn, 0, false, Action::Start}, {Down, A, 10, false, Action::Cancel}, {Revive, None, 20, false, {}}},
       KeyPhase::Idle},
      {"a dictation that ended otherwise leaves hands-free: escape passes, the next hold starts",
       {{Flags, Fn, 0, false, Action::Start},
        {Down, kKeySpace, 10, true, Action::HandsFree},
        {Flags, None, 20, false, {}},
        {EndHandsFree, 0, 30, false, {}},
        {Down, kKeyEscape, 40, false, {}},
        {Flags, Fn, 50, false, Action::Start}},
       KeyPhase::Held},
      {"ending hands-free while held changes nothing",
       {{Flags, Fn, 0, false, Action::Start},
        {EndHandsFree, 0, 30, false, {}},
        {Flags, None, 400, false, Action::Stop}},
       KeyPhase::Idle},
  };
}

TEST(KeyTables, EveryStepGivesItsDecisionAndAction) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    // A new reader for each scenario, so no phase, held key or paste slot leaks from one row to
    // the next.
    KeyReader reader;
    const KeyInstant zero{};
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const KeyInstant at = zero + milliseconds(step.at_ms);
      // Only the key steps use this. For flags the cut to 16 bits loses the modifiers: fn,
      // 0x800000, would become 0.
      const auto code = static_cast<std::uint16_t>(step.value);
      KeyDecision got;
      switch (step.kind) {
        case Kind::Flags:
          got.action = reader.flags(step.value, at);
          break;
        case Kind::Down:
          got = reader.key_down(code, false, at);
          break;
        case Kind::Repeat:
          got = reader.key_down(code, true, at);
          break;
        case Kind::Up:
          // No instant is needed: whether a key-up is swallowed follows from what was done with
          // its press, which is why a revival that forgets held keys lets the key-up through.
          got.swallow = reader.key_up(code);
          break;
        case Kind::Revive:
          // Revival gets the modifiers as they are now and makes up for a missed release, with the
          // same limit as a hold: fn gone after 900 ms stops, after 90 ms is too short.
          got.action = reader.tap_revived(step.value, at);
          break;
        case Kind::EndHandsFree:
          // Returns nothing to compare, so the row expects the defaults; its effect shows in the
          // steps that follow and in the final phase.
          reader.matcher().end_hands_free();
          break;
        case Kind::PasteReady: {
          // Slots are replaced as a whole, so this starts from the configured set and varies
          // paste_last alone. The "not ready" scenario has no such step and relies on a new reader
          // having that slot unset.
          Slots slots = Slots::configured();
          if (step.value == 0) slots.paste_last.reset();
          reader.matcher().set_slots(slots);
          break;
        }
      }
      // A mismatch does not end the scenario, so later steps may fail merely as a consequence;
      // look at the first failing step.
      EXPECT_EQ(got.swallow, step.swallow);
      // Names are compared instead of enum values so that a failure prints words, with "none"
      // standing for an unset action.
      EXPECT_EQ(got.action ? action_name(*got.action) : "none", step.action ? action_name(*step.action) : "none");
    }
    EXPECT_EQ(key_phase_name(reader.matcher().phase()), key_phase_name(scenario.final_phase));
  }
}

TEST(KeyTables, ModifierBitsAndNothingElse) {
  struct Case {
    std::uint64_t flags;
    Modifiers modifiers;
  };
  // The bits are written out instead of using the kFlag constants, so a wrong constant cannot
  // agree with itself.
  const std::vector<Case> cases = {
      {0x800000, {.fn = true}},
      {0x40000, {.control = true}},
      {0x80000, {.option = true}},
      {0x20000, {.shift = true}},
      {0x100000, {.command = true}},
      // caps lock, numeric pad and help are not looked at
      {0x10000 | 0x200000 | 0x400000, {}},
      {0x800000 | 0x10000, {.fn = true}},
  };
  for (const Case& c : cases) {
    // The whole struct is compared, so a modifier set in excess fails as well as a missing one.
    EXPECT_EQ(Modifiers::from_flags(c.flags), c.modifiers) << std::hex << c.flags;
  }
}

TEST(KeyTables, SetSlotsKeepsThePhase) {
  Matcher matcher;
  ASSERT_EQ(matcher.modifiers(Modifiers{.fn = true}, KeyInstant{}), Action::Start);
  // Paste readiness can change in the middle of a hold; if new slots reset the phase, the release
  // of fn would no longer end the dictation.
  matcher.set_slots(Slots::configured());
  EXPECT_EQ(matcher.phase(), KeyPhase::Held);
  EXPECT_FALSE(Matcher().slots().paste_last.has_value());
}

// Ties each name to its enumerator's position, counting from 0 for Start to 6 for DismissCard. The
// loop runs over the names, so a new action needs its name added here at the same position.
TEST(KeyTables, ActionNamesInOrder) {
  const std::vector<std::string_view> names = {"Start",     "Stop",      "Cancel",     "TooShort",
                                               "HandsFree", "PasteLast", "DismissCard"};
  for (std::uint8_t i = 0; i < names.size(); ++i) EXPECT_EQ(action_name(static_cast<Action>(i)), names[i]);
}

TEST(KeyEvidenceText, NamesTheSourceStateAndPrintsUserDataInHex) {
  struct Case {
    KeyEvidence evidence;
    std::string text;
  };
  // The initialisers are source state, user data, pid and key code, in that order. User data of -1
  // prints as sixteen f digits because hex shows the unsigned 64-bit pattern.
  const std::vector<Case> cases = {
      {{0, 0, 42, 0}, "cancelled by key 0 · pid 42 · source state 0 (combined) · user data 0x0"},
      {{1, 0xABCDEF, 7, 123}, "cancelled by key 123 · pid 7 · source state 1 (hid) · user data 0xabcdef"},
      {{-1, -1, -1, 53}, "cancelled by key 53 · pid -1 · source state -1 (private) · user data 0xffffffffffffffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.evidence.text(), c.text);
}

struct CardStep {
  std::string name;
  std::optional<std::string> shown;
  std::string reported_kind;
  Rect area;
  // Counted from when the card was shown, not from when its area was reported.
  int click_after_ms;
  double x, y;
  // Expected of the press and of the release that follows it.
  bool swallowed;
};

TEST(CardTables, ClicksOnTheCloseArea) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Covers x from 100 up to but not including 120 and y from 50 up to but not including 60, so
  // (100, 50) hits while (120, 55) and (110, 60) miss. The point (110, 55) used in most rows is
  // its centre.
  const Rect area{100, 50, 20, 10};
  // An area with a zero, negative or non-finite measure must never take a click. The infinite
  // width shows why a bounds check alone is not enough: x = 110 would lie inside it.
  const std::vector<CardStep> cases = {
      {"inside, soon", "mic_denied", "mic_denied", area, 1000, 110, 55, true},
      {"top-left corner is inside", "mic_denied", "mic_denied", area, 0, 100, 50, true},
      {"right edge is outside", "mic_denied", "mic_denied", area, 0, 120, 55, false},
      {"bottom edge is outside", "mic_denied", "mic_denied", area, 0, 110, 60, false},
      {"just before 6 seconds", "mic_denied", "mic_denied", area, 5999, 110, 55, true},
      {"at 6 seconds", "mic_denied", "mic_denied", area, 6000, 110, 55, false},
      {"outside", "mic_denied", "mic_denied", area, 10, 10, 10, false},
      {"reported under another kind", "mic_denied", "offline", area, 10, 110, 55, false},
      {"kinds compare byte for byte", "mic_denied", "Mic_denied", area, 10, 110, 55, false},
      {"no card shown", std::nullopt, "mic_denied", area, 10, 110, 55, false},
      {"zero width", "mic_denied", "mic_denied", {100, 50, 0, 10}, 10, 110, 55, false},
      {"negative height", "mic_denied", "mic_denied", {100, 50, 20, -1}, 10, 110, 55, false},
      {"infinite width", "mic_denied", "mic_denied", {100, 50, inf, 10}, 10, 110, 55, false},
      {"x not a number", "mic_denied", "mic_denied", {nan, 50, 20, 10}, 10, 110, 55, false},
  };
  for (const CardStep& c : cases) {
    SCOPED_TRACE(c.name);
    CardClose card;
    // An hour past the zero instant, so a lifetime counted from a default instant instead of from
    // the showing would have run out long before the first click.
    const KeyInstant shown_at = KeyInstant{} + std::chrono::hours(1);
    card.show(c.shown, shown_at);
    card.close_at(c.reported_kind, c.area);
    EXPECT_EQ(card.mouse_down(c.x, c.y, shown_at + milliseconds(c.click_after_ms)), c.swallowed);
    // The release shares the fate of its press, so the application below gets both halves of a
    // click or neither.
    EXPECT_EQ(card.mouse_up(), c.swallowed);
    // A swallowed press accounts for one release only; a second one passes.
    EXPECT_FALSE(card.mouse_up());
  }
}

TEST(CardTables, TheCardIsGoneAfterOneCloseClickAndANewCardNeedsItsArea) {
  CardClose card;
  const KeyInstant now{};
  card.show("offline", now);
  card.close_at("offline", Rect{0, 0, 10, 10});
  EXPECT_TRUE(card.mouse_down(5, 5, now));
  // The first click used up the card. This press passes, and with it the swallowing still owed to
  // the first press lapses, so the release below passes too.
  EXPECT_FALSE(card.mouse_down(5, 5, now));
  EXPECT_FALSE(card.mouse_up());

  card.show("offline", now);
  // The same kind shown again does not bring back the old area; the new card takes no clicks until
  // close_at is called for it.
  EXPECT_FALSE(card.mouse_down(5, 5, now));
  card.close_at("offline", Rect{0, 0, 10, 10});
  // The later report replaces the earlier one: (5, 5) now misses and (55, 55) hits.
  card.close_at("offline", Rect{50, 50, 10, 10});
  EXPECT_FALSE(card.mouse_down(5, 5, now));
  // A click that misses leaves the card armed, so the hit after it still counts.
  EXPECT_EQ(card.state(), CardClose::State::Armed);
  EXPECT_TRUE(card.mouse_down(55, 55, now));

  card.show("offline", now);
  card.close_at("offline", Rect{0, 0, 10, 10});
  // Showing no card drops the armed area along with the card.
  card.show(std::nullopt, now);
  EXPECT_FALSE(card.mouse_down(5, 5, now));
  // The armed area is there until the card's time runs out, and not a moment longer.
  card.show("offline", now);
  EXPECT_FALSE(card.armed_area(now));
  EXPECT_FALSE(card.armed_until());
  card.close_at("offline", Rect{0, 0, 10, 10});
  // close_at is given no instant, so the end is the time of showing plus the lifetime.
  EXPECT_EQ(card.armed_until(), now + CardClose::kLifetime);
  EXPECT_TRUE(card.armed_area(now + CardClose::kLifetime - std::chrono::milliseconds(1)));
  EXPECT_FALSE(card.armed_area(now + CardClose::kLifetime));
  EXPECT_FALSE(card.mouse_down(5, 5, now + CardClose::kLifetime));
}

} // namespace
} // namespace corvella::dictation
