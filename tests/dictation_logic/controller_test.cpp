// The controller as one table: from a phase and its flags (reached by a short run of events), one
// event gives exactly these commands and this next phase. Then the edge sequences that cross rows.

#include <gtest/gtest.h>

#include "dictation/logic/controller.hpp"

namespace corvella::dictation_test {
namespace {

using namespace corvella::dictation;
namespace ind = corvella::dictation::indicator;

// Rows expect this same object back inside RequestTicket, and its language must stay De because
// saved() hard-codes De for the history record.
const Choice kChoice{Language::De, false};
// A normal end and a reached granted time both lead to the final typing when there is text (rows
// 16 B4), while kDropped stands for the abnormal ends, which skip it and show the reason.
const RelayEnd kNormal{RelayEnd::Kind::Normal, 0};
const RelayEnd kGranted{RelayEnd::Kind::GrantedTimeReached, 0};
const RelayEnd kDropped{RelayEnd::Kind::Dropped, 0};
const TicketError kQuota = TicketError::quota_of(QuotaKind::InFlight);

// The microphone status decides whether a dictation begins: 0 asks for permission, 1 and 2 are
// shown as denied, 3 starts, and the table checks that a value above 3, such as 9, starts as well.
Event start(std::uint8_t mic = 3) {
  return StartRequested{kChoice, mic};
}
// The id "s1" must match the one in the expected OpenRelay and ReleaseTicket commands and the
// default of saved().
Event granted() {
  return TicketGranted{"s1"};
}
// A change that gives the whole visible text; `stable` is its final start.
Event changed(std::string text, std::string stable) {
  // Only the byte length of `stable` is used, so it has to be a prefix of `text` to mean anything.
  // For example changed("hi there", "hi") marks the first 2 bytes as final. Moving `text` does not
  // disturb it, as the two are separate strings.
  return TranscriptChanged{TextChange{0, std::move(text)}, stable.size()};
}
// An Inject of the whole text.
Command inject(std::string text) {
  // Offset 0 means the change replaces everything from the beginning, so the expected text is
  // always the whole typed text and not just the newly added part.
  return Inject{TextChange{0, std::move(text)}};
}
Command show(Indicator indicator) {
  return Indicate{std::move(indicator)};
}
// The defaults fit a dictation made with start() and granted(). A test that uses another language
// or session id has to spell out its SaveHistory.
SaveHistory saved(std::string text, Outcome outcome, std::optional<std::string> sid = "s1") {
  return SaveHistory{std::move(text), outcome, Language::De, std::move(sid)};
}

// Runs of events that reach each phase with its flags.
std::vector<Event> awaiting() {
  return {start()};
}
std::vector<Event> connecting() {
  return {start(), granted()};
}
// The release comes before the ticket, so the phase is the same as after connecting() but the
// controller must remember that the stream has to be ended once the relay starts.
std::vector<Event> connecting_released() {
  return {start(), StopRequested{}, granted()};
}
std::vector<Event> recording() {
  return {start(), granted(), RelayStarted{}};
}
// No typing mode is chosen here, so the stable part "hi" is injected while " there" is still
// pending. An abnormal end after this run is therefore saved as Kept and not as NotTyped.
std::vector<Event> recording_typed() {
  return {start(), granted(), RelayStarted{}, changed("hi there", "hi")};
}
// Appends events to a dictation that is already recording. The vector is taken by value so that
// its events can be moved out.
std::vector<Event> recording_with(std::vector<Event> more) {
  auto events = recording();
  for (auto& e : more) events.push_back(std::move(e));
  return events;
}
// The empty stable part matters: text is visible but none of it was typed before the release,
// which separates the B4 and B5 rows that use this run from those that start with typed text.
std::vector<Event> draining() {
  return recording_with({changed("hi", ""), StopRequested{}});
}
// The run has five events, ending with the relay's normal end. The "24 paste last" row picks them
// by index 0 to 4, so adding or removing an event here means changing that row too.
std::vector<Event> final_typing() {
  return recording_with({changed("hi", ""), RelayEnded{kNormal}});
}

// `before` only sets the scene and its commands are not checked. Just the commands of `event` and
// the phase after it are compared.
struct Row {
  std::string name;
  std::vector<Event> before;
  Event event;
  Commands commands;
  Phase next;
};

// Prints command names without their contents. If a failed row shows the expected names, the
// difference lies in a field such as the text, the outcome or the session id.
std::string describe(const Commands& commands) {
  std::string out;
  for (const auto& c : commands) out += std::string(command_name(c)) + " ";
  return out;
}

// Returns the commands of the last event only, and an empty list when there are no events. The
// events are a copy, so moving them into the controller leaves a row's own list intact.
Commands drive(Controller& controller, std::vector<Event> events) {
  Commands last;
  for (auto& e : events) last = controller.on(std::move(e));
  return last;
}

// The number in a row's name is the rule it covers, and a letter or B1 to B5 marks a branch within
// it. Rows called "unlisted" check that an event with no rule for the phase yields no commands and
// leaves the phase alone.
TEST(DictationController, EveryRowOfTheTable) {
  // StopMic shows which rows still had the microphone running: a relay that ends while recording
  // needs it, but one that ends after a release, a cancel or a capture failure does not. The
  // branches of rule 16 depend on what came before. A cancel with nothing typed saves nothing, and
  // a text of only spaces, including U+00A0, counts as blank. An earlier typing failure saves
  // NotTyped without a final typing. Otherwise a normal end types the rest, and an abnormal one
  // saves Kept or NotTyped depending on whether anything was typed.
  const std::vector<Row> rows{
      {"1 mic not determined", {}, start(0), {RequestMic{}, show(ind::MicPrompted{})}, Phase::Inactive},
      {"2 mic restricted", {}, start(1), {show(ind::MicDenied{})}, Phase::Inactive},
      {"2 mic denied", {}, start(2), {show(ind::MicDenied{})}, Phase::Inactive},
      {"3 start", {}, start(3), {Begin{}, RequestTicket{kChoice}, show(ind::Listening{})}, Phase::AwaitingTicket},
      {"3 start, mic above 3",
       {},
       start(9),
       {Begin{}, RequestTicket{kChoice}, show(ind::Listening{})},
       Phase::AwaitingTicket},
      {"3 no start while running", recording(), start(), {}, Phase::Recording},
      {"4 release awaiting ticket",
       awaiting(),
       StopRequested{},
       {StopMic{}, show(ind::Finishing{})},
       Phase::AwaitingTicket},
      {"4 release connecting",
       connecting(),
       StopRequested{},
       {StopMic{}, show(ind::Finishing{})},
       Phase::ConnectingRelay},
      {"5 release recording", recording(), StopRequested{}, {StopMic{}, SendEndOfStream{}}, Phase::Draining},
      {"6 cancel awaiting ticket",
       awaiting(),
       CancelRequested{},
       {StopMic{}, DropAudio{}, show(ind::Idle{})},
       Phase::Inactive},
      {"7 cancel connecting",
       connecting(),
       CancelRequested{},
       {StopMic{}, DropAudio{}, SendEndOfStream{}, ReleaseTicket{"s1"}},
       Phase::Draining},
      {"8 cancel recording", recording(), CancelRequested{}, {StopMic{}, SendEndOfStream{}}, Phase::Draining},
      {"9 ticket after abandon", {}, granted(), {ReleaseTicket{"s1"}}, Phase::Inactive},
      {"10 ticket granted", awaiting(), granted(), {OpenRelay{"s1"}}, Phase::ConnectingRelay},
      {"11 ticket refused",
       awaiting(),
       TicketRefused{kQuota},
       {StopMic{}, DropAudio{}, show(ind::Refused{kQuota})},
       Phase::Inactive},
      {"12 relay started", connecting(), RelayStarted{}, {ReleasePreRoll{}}, Phase::Recording},
      {"12 relay started after release",
       connecting_released(),
       RelayStarted{},
       {ReleasePreRoll{}, SendEndOfStream{}},
       Phase::Draining},
      {"13 A committed, stable typed", recording(), changed("hi there", "hi"), {inject("hi")}, Phase::Recording},
      {"13 A committed, empty stable", recording(), changed("hi", ""), {}, Phase::Recording},
      {"13 A streaming, full text",
       recording_with({TypingModeChosen{TypingMode::Streaming}}),
       changed("hi there", "hi"),
       {inject("hi there")},
       Phase::Recording},
      {"13 A streaming, empty text",
       recording_with({TypingModeChosen{TypingMode::Streaming}}),
       changed("", ""),
       {inject("")},
       Phase::Recording},
      {"13 A draining", draining(), changed("hi you", "hi you"), {inject("hi you")}, Phase::Draining},
      {"13 A cancelled", recording_with({CancelRequested{}}), changed("hi", "hi"), {}, Phase::Draining},
      {"13 A typing failed",
       recording_with({TypingFailed{InjectError::SecureInput}}),
       changed("hi", "hi"),
       {},
       Phase::Recording},
      {"14 typing mode", awaiting(), TypingModeChosen{TypingMode::Streaming}, {}, Phase::AwaitingTicket},
      {"15 relay ended connecting",
       connecting(),
       RelayEnded{kDropped},
       {StopMic{}, DropAudio{}, ReleaseTicket{"s1"}, show(ind::Ended{kDropped})},
       Phase::Inactive},
      {"16 B1 cancelled",
       recording_with({changed("hi", ""), CancelRequested{}}),
       RelayEnded{kNormal},
       {show(ind::Idle{})},
       Phase::Inactive},
      {"16 B2 blank, normal",
       recording_with({changed(" \u00A0 ", "")}),
       RelayEnded{kNormal},
       {StopMic{}, show(ind::Idle{})},
       Phase::Inactive},
      {"16 B2 blank, abnormal",
       recording(),
       RelayEnded{kDropped},
       {StopMic{}, show(ind::Ended{kDropped})},
       Phase::Inactive},
      {"16 B3 typing failed, normal",
       recording_with({changed("hi", "hi"), TypingFailed{InjectError::FrontmostChanged}}),
       RelayEnded{kNormal},
       {StopMic{}, saved("hi", Outcome::NotTyped)},
       Phase::Inactive},
      {"16 B3 typing failed, abnormal",
       recording_with({changed("hi", "hi"), TypingFailed{InjectError::FrontmostChanged}}),
       RelayEnded{kDropped},
       {StopMic{}, saved("hi", Outcome::NotTyped), show(ind::Ended{kDropped})},
       Phase::Inactive},
      {"16 B4 normal",
       recording_with({changed("hi", "")}),
       RelayEnded{kNormal},
       {StopMic{}, InjectEnd{"hi"}},
       Phase::FinalTyping},
      {"16 B4 granted time reached", draining(), RelayEnded{kGranted}, {InjectEnd{"hi"}}, Phase::FinalTyping},
      {"16 B5 abnormal after typing",
       recording_typed(),
       RelayEnded{kDropped},
       {StopMic{}, saved("hi there", Outcome::Kept), show(ind::Ended{kDropped})},
       Phase::Inactive},
      {"16 B5 abnormal, nothing typed",
       draining(),
       RelayEnded{kDropped},
       {saved("hi", Outcome::NotTyped), show(ind::Ended{kDropped})},
       Phase::Inactive},
      {"17 typing failed",
       recording(),
       TypingFailed{InjectError::SecureInput},
       {show(ind::Typing{InjectError::SecureInput})},
       Phase::Recording},
      {"17 typing failed twice",
       recording_with({TypingFailed{InjectError::SecureInput}}),
       TypingFailed{InjectError::AccessibilityLost},
       {},
       Phase::Recording},
      {"18 typing finished",
       final_typing(),
       TypingFinished{Outcome::Kept},
       {saved("hi", Outcome::Kept), show(ind::Idle{})},
       Phase::Inactive},
      {"19 typing finished with error",
       final_typing(),
       TypingFinished{InjectError::FrontmostChanged},
       {saved("hi", Outcome::NotTyped), show(ind::Typing{InjectError::FrontmostChanged})},
       Phase::Inactive},
      {"20 capture failed awaiting",
       awaiting(),
       CaptureFailed{CaptureError::NoDevice},
       {StopMic{}, DropAudio{}, show(ind::Capture{CaptureError::NoDevice})},
       Phase::Inactive},
      {"21 capture failed connecting",
       connecting(),
       CaptureFailed{CaptureError::Overrun},
       {DropAudio{}, SendEndOfStream{}, show(ind::Capture{CaptureError::Overrun})},
       Phase::Draining},
      {"22 capture failed recording",
       recording(),
       CaptureFailed{CaptureError::Format},
       {SendEndOfStream{}, show(ind::Capture{CaptureError::Format})},
       Phase::Draining},
      {"23 dismiss", {}, DismissRequested{}, {show(ind::Idle{})}, Phase::Inactive},
      {"23 no dismiss while running", recording(), DismissRequested{}, {}, Phase::Recording},
      {"24 paste last, nothing stored", {}, PasteLastRequested{}, {}, Phase::Inactive},
      {"24 paste last",
       {final_typing()[0], final_typing()[1], final_typing()[2], final_typing()[3], final_typing()[4],
        TypingFinished{InjectError::SecureInput}},
       PasteLastRequested{},
       {Retype{"hi"}},
       Phase::Inactive},
      {"unlisted: stop while inactive", {}, StopRequested{}, {}, Phase::Inactive},
      {"unlisted: relay started while recording", recording(), RelayStarted{}, {}, Phase::Recording},
      {"unlisted: typing finished while recording",
       recording(),
       TypingFinished{Outcome::Inserted},
       {},
       Phase::Recording},
  };
  for (const auto& row : rows) {
    // A new controller for each row keeps flags, text and the paste last entry of one row from
    // reaching the next.
    Controller controller;
    drive(controller, row.before);
    // The row is const, so the event is copied here and the table stays unchanged.
    const auto commands = controller.on(row.event);
    EXPECT_EQ(commands, row.commands) << row.name << ": got " << describe(commands);
    EXPECT_EQ(controller.phase(), row.next) << row.name << ": got " << phase_name(controller.phase());
  }
}

// Follows a release that comes before the ticket through to the end. StopMic appears at the
// release and in none of the later steps that are compared.
TEST(DictationController, QuickReleaseStopsTheMicOnce) {
  Controller c;
  drive(c, {start()});
  EXPECT_EQ(c.on(StopRequested{}), (Commands{StopMic{}, show(ind::Finishing{})}));
  // The release does not abandon the dictation: the ticket is still used to open the relay, so the
  // audio spoken so far can be transcribed.
  EXPECT_EQ(c.on(granted()), (Commands{OpenRelay{"s1"}}));
  // The release had no started relay to end, so the end of stream is sent only now, and after the
  // pre-roll so that the held audio is not cut off.
  EXPECT_EQ(c.on(RelayStarted{}), (Commands{ReleasePreRoll{}, SendEndOfStream{}}));
  EXPECT_EQ(c.phase(), Phase::Draining);
  c.on(changed("ok", "ok"));
  // Compared with row "16 B4 normal", StopMic is absent because the release already issued it.
  EXPECT_EQ(c.on(RelayEnded{kNormal}), (Commands{InjectEnd{"ok"}}));
}

// Covers dictations that end before the relay has started: whatever arrives afterwards must be
// neither typed nor saved.
TEST(DictationController, CancelsAndCaptureFailuresStoreNothingLater) {
  {
    Controller c;
    drive(c, {start(), CancelRequested{}});
    // The controller is already inactive when the ticket arrives, so it hands the ticket back
    // instead of opening a relay.
    EXPECT_EQ(c.on(granted()), (Commands{ReleaseTicket{"s1"}}));
  }
  // Both endings take a connecting dictation to Draining, where the relay can still start and
  // deliver text, so the late events are played on purpose.
  for (const Event& ending : {Event{CancelRequested{}}, Event{CaptureFailed{CaptureError::Overrun}}}) {
    Controller c;
    drive(c, {start(), granted(), ending, RelayStarted{}, changed("words", "words")});
    // No InjectEnd and no SaveHistory appear although "words" arrived and was fully stable.
    EXPECT_EQ(c.on(RelayEnded{kNormal}), (Commands{show(ind::Idle{})}));
    EXPECT_FALSE(c.last_text());
  }
}

// The stable "a" was typed before the cancel, so the text is completed rather than left half
// written. Row "16 B1 cancelled" is the counterpart: nothing was typed there, and the cancel drops
// the text.
TEST(DictationController, CancelAfterTypingCompletesLikeARelease) {
  Controller c;
  drive(c, {start(), granted(), RelayStarted{}, changed("a b", "a"), CancelRequested{}});
  EXPECT_EQ(c.on(RelayEnded{kNormal}), (Commands{InjectEnd{"a b"}}));
  // The outcome reported by the final typing goes unchanged into the history record.
  EXPECT_EQ(c.on(TypingFinished{Outcome::Inserted}), (Commands{saved("a b", Outcome::Inserted), show(ind::Idle{})}));
}

TEST(DictationController, TypingFailureIsShownOnceAndStopsTyping) {
  Controller c;
  drive(c, {start(), granted(), RelayStarted{}});
  // The single command is the indicator. The microphone keeps running, since a typing failure does
  // not end the recording.
  EXPECT_EQ(c.on(TypingFailed{InjectError::SecureInput}).size(), 1u);
  EXPECT_TRUE(c.on(TypingFailed{InjectError::SecureInput}).empty());
  // Nothing is injected any more, yet the transcript is still taken in: the record saved below
  // holds "x y", which first arrived here.
  EXPECT_TRUE(c.on(changed("x y", "x y")).empty());
  // There is no indicator command, because the failure was already shown when it happened and the
  // relay ended normally.
  EXPECT_EQ(c.on(RelayEnded{kNormal}), (Commands{StopMic{}, saved("x y", Outcome::NotTyped)}));
}

TEST(DictationController, PasteLastAcrossDictationsAndTheStartsChoice) {
  Controller c;
  // "first" has no stable part, so it is typed only by the InjectEnd that the relay's end
  // produces. The entry for paste last is read after the final typing has been reported.
  drive(c, {start(), granted(), RelayStarted{}, changed("first", ""), RelayEnded{kNormal}});
  c.on(TypingFinished{Outcome::Inserted});
  EXPECT_EQ(c.last_text(), "first");
  // A dictation that is abandoned stores nothing and leaves paste last as it was.
  drive(c, {start(), TicketRefused{kQuota}});
  EXPECT_EQ(c.on(PasteLastRequested{}), (Commands{Retype{"first"}}));
  // Leaves a dictation waiting for its ticket. Paste last must do nothing now, although "first" is
  // still stored.
  drive(c, {start()});
  EXPECT_TRUE(c.on(PasteLastRequested{}).empty());
  // Every start resets the fields and takes the new choice: the history carries its language.
  c.on(TypingFinished{Outcome::Inserted}); // ignored: no final typing runs
  // The cancel closes the dictation left open above, since a start is ignored while one is
  // running. The second dictation differs in language and session id, so a leftover from the first
  // would show in the record.
  drive(c, {CancelRequested{}, StartRequested{Choice{Language::Fr, true}, 3}, TicketGranted{"s2"}, RelayStarted{},
            changed("x", "")});
  // Nothing was typed and the relay dropped, so the text is saved as NotTyped. It still replaces
  // "first" as the paste last entry, which is how the user can get it back.
  EXPECT_EQ(c.on(RelayEnded{kDropped}),
            (Commands{StopMic{}, SaveHistory{"x", Outcome::NotTyped, Language::Fr, "s2"}, show(ind::Ended{kDropped})}));
  EXPECT_EQ(c.last_text(), "x");
}

} // namespace
} // namespace corvella::dictation_test
