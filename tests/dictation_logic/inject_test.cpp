// The typing planner and the injector against a recording typing target: the plans, the distance, the
// leading separator, the refusal precedence and the latch, the end-of-dictation limits, the write line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/logic/inject.hpp"
#include "util/text.hpp"

namespace corvella::dictation_test {
namespace {

using namespace corvella::dictation;
using namespace std::chrono_literals;

// Answers the queries from its fields and records every query and action in order.
class RecordingTarget : public TypingTarget {
 public:
  // Equals the process id that Fixture::make gives to the injector. Any other value looks as if
  // the user had switched to another application.
  std::int32_t pid = 42;
  bool secure = false;
  bool trusted = true;
  // When false, typing fails: the attempt is still recorded in `calls`, but the screen stays as it
  // was.
  bool types = true;
  std::vector<std::string> calls;
  std::string screen; // what the application shows: typed text minus backspaces

  std::int32_t frontmost_pid() override {
    calls.push_back("pid");
    return pid;
  }
  bool secure_input() override {
    calls.push_back("secure");
    return secure;
  }
  bool accessibility_trusted() override {
    calls.push_back("trusted");
    return trusted;
  }
  // Mirrors an application that deletes one character per backspace, whatever its byte length.
  // Continuation bytes have the form 10xxxxxx, so the inner loop walks back to the lead byte: for
  // U+1F600, stored in four bytes, it steps back three times and cuts all four. Surplus backspaces
  // on an empty screen do nothing.
  void send_backspaces(std::int32_t count) override {
    calls.push_back("back " + std::to_string(count));
    for (std::int32_t i = 0; i < count && !screen.empty(); ++i) {
      // Drop one whole UTF-8 character.
      std::size_t at = screen.size() - 1;
      while (at > 0 && (static_cast<unsigned char>(screen[at]) & 0xC0) == 0x80) --at;
      screen.resize(at);
    }
  }
  bool type_text(std::string_view text) override {
    calls.push_back("type " + std::string(text));
    if (types) screen += text;
    return types;
  }
};

// The injector works on `target` in place and its callbacks capture `this`, so the fixture must
// outlive the injector and must not be moved or copied meanwhile.
struct Fixture {
  RecordingTarget target;
  std::vector<WriteRecord> writes;
  std::chrono::steady_clock::time_point clock{};
  // Each reading of the clock moves it on by 40 ms, which makes the time between two writes
  // predictable without waiting.
  Injector make(TypingMode mode, std::string_view separator = "") {
    return Injector(
        target, separator, [this](const WriteRecord& r) { writes.push_back(r); }, 42, mode,
        [this] { return clock += 40ms; });
  }
};

// A plan holds the text to type and the number of backspaces before it. From "abc" to "abd" the
// common prefix is "ab", so one backspace and "d" remain. U+1F600 and U+1F601 share their first
// three UTF-8 bytes, so a prefix counted in bytes would split a character.
TEST(DictationPlan, CommonPrefixByScalarValue) {
  EXPECT_EQ(plan("abc", "abd"), (TypingPlan{"d", 1}));
  EXPECT_EQ(plan("", "abd"), (TypingPlan{"abd", 0}));
  EXPECT_EQ(plan("abc", "ab"), (TypingPlan{"", 1}));
  // A character outside the Basic Multilingual Plane counts once, and differs from its neighbours whole.
  EXPECT_EQ(plan("a\U0001F600b", "a\U0001F601"), (TypingPlan{"\U0001F601", 2}));
  // This is an edit distance: dropping "f" and adding "n" turns "flaw" into "lawn" in 2 steps. A
  // character of four bytes still counts as one.
  EXPECT_EQ(change_magnitude("flaw", "lawn"), 2u);
  EXPECT_EQ(change_magnitude("", "l\U0001F600wn"), 4u);
  EXPECT_EQ(change_magnitude("\U0001F600", "\U0001F601"), 1u);
}

TEST(DictationPlan, SeparatorAndContextKind) {
  // Each case gives the character before the cursor, the separator to type and the name of the
  // context. 0 means the start of the field, while a surrogate or a value above 0x10FFFF is
  // unknown, and both get no separator. Opening marks, '@' and '-' do count as a character, but a
  // word may follow them directly.
  const std::vector<std::tuple<std::uint32_t, std::string_view, std::string_view>> cases{
      {0, "", "start of field"},      {0xFFFFFFFF, "", "unknown"},       {0xD800, "", "unknown"},
      {0x110000, "", "unknown"},      {'a', " ", "after a character"},   {'.', " ", "after a character"},
      {' ', "", "after whitespace"},  {'\t', "", "after whitespace"},    {0x3000, "", "after whitespace"},
      {'(', "", "after a character"}, {0x201C, "", "after a character"}, {'@', "", "after a character"},
      {'-', "", "after a character"},
  };
  for (const auto& [value, separator, kind] : cases) {
    const auto context = cursor_context(value);
    EXPECT_EQ(leading_separator(context), separator) << value;
    EXPECT_EQ(context_kind(context), kind) << value;
  }
}

TEST(DictationInjector, FirstWordGetsTheSeparatorAndShorterTextsDeleteNothing) {
  Fixture f;
  auto injector = f.make(TypingMode::Streaming, " ");
  // apply returns an optional error, so false means that nothing was refused.
  EXPECT_FALSE(injector.apply("hello"));
  EXPECT_EQ(f.target.screen, " hello");
  // "hell" is a prefix of the typed "hello", so the plan would be a pure deletion. It is skipped,
  // as the next update often brings the letters back.
  EXPECT_FALSE(injector.apply("hell"));
  EXPECT_FALSE(injector.apply(""));
  // The list still holds only the calls of the first write, so the two shorter texts did not even
  // query the platform. The double space in the last entry is the recorder's own space plus the
  // separator.
  EXPECT_EQ(f.target.calls, (std::vector<std::string>{"pid", "secure", "trusted", "type  hello"}));
  // The typed text is still "hello", so this takes 2 backspaces for "lo" and then types "p".
  EXPECT_FALSE(injector.apply("help"));
  EXPECT_EQ(f.target.screen, " help");
  EXPECT_EQ(std::move(injector).end("help me"), (std::variant<Outcome, InjectError>{Outcome::Inserted}));
  EXPECT_EQ(f.target.screen, " help me");
}

// Committed mode only ever appends: a text that does not extend what was typed is passed over
// without an error, and a later one that does extend it is typed from there on.
TEST(DictationInjector, CommittedModeNeverCorrectsWhileRecording) {
  Fixture f;
  auto injector = f.make(TypingMode::Committed);
  injector.apply("one two");
  EXPECT_FALSE(injector.apply("one too"));
  EXPECT_EQ(f.target.screen, "one two");
  injector.apply("one two three");
  EXPECT_EQ(f.target.screen, "one two three");
  EXPECT_EQ(f.target.calls.back(), "type  three");
  // Correcting would take only 8 backspaces and an edit distance of 1, well within what streaming
  // mode corrects at the end, yet committed mode keeps the typed text.
  EXPECT_EQ(std::move(injector).end("one too three"), (std::variant<Outcome, InjectError>{Outcome::Kept}));
}

TEST(DictationInjector, EndLimitsOnBackspacesAndDistance) {
  const std::string tail80(80, 'x');
  struct Case {
    std::string name, typed, final_text;
    std::variant<Outcome, InjectError> result;
  };
  // At the end, 80 backspaces with an edit distance of 24 are still corrected, while the same 80
  // with a distance of 25 are not. An empty final text does not wipe what was typed, and with
  // nothing typed it counts as Inserted.
  const std::vector<Case> cases{
      // 81 backspaces: too many to correct.
      {"81 back", "a" + std::string(81, 'x'), "ab", Outcome::Kept},
      // 80 backspaces, 24 edits: corrected (the last 56 of the 80 deleted characters come back).
      {"80 back, distance 24", "a" + tail80, "a" + std::string(24, 'y') + std::string(56, 'x'), Outcome::Inserted},
      {"distance 25", "a" + tail80, "a" + std::string(25, 'y') + std::string(55, 'x'), Outcome::Kept},
      {"empty after typing", "abc", "", Outcome::Kept},
      {"empty, nothing typed", "", "", Outcome::Inserted},
      {"extension", "abc", "abcd", Outcome::Inserted},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto injector = f.make(TypingMode::Streaming);
    injector.apply(c.typed);
    // Taken before the end, so that a Kept result can be checked to have left the screen
    // untouched.
    const auto screen = f.target.screen;
    EXPECT_EQ(std::move(injector).end(c.final_text), c.result) << c.name;
    if (c.result == std::variant<Outcome, InjectError>{Outcome::Kept})
      EXPECT_EQ(f.target.screen, screen) << c.name;
    else
      EXPECT_EQ(f.target.screen, c.final_text) << c.name;
  }
}

TEST(DictationInjector, RefusalPrecedenceAndTheLatch) {
  struct Case {
    bool trusted, secure;
    std::int32_t pid;
    InjectError error;
  };
  // In each row the checks that rank lower fail too, so the reported error proves the order:
  // accessibility first, then secure input, then the frontmost application.
  const std::vector<Case> cases{
      {false, true, 7, InjectError::AccessibilityLost},
      {true, true, 7, InjectError::SecureInput},
      {true, false, 7, InjectError::FrontmostChanged},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto injector = f.make(TypingMode::Streaming);
    f.target.trusted = c.trusted;
    f.target.secure = c.secure;
    f.target.pid = c.pid;
    EXPECT_EQ(injector.apply("a"), c.error);
    // Back in a good state, the injector still refuses, without asking the platform again.
    f.target = RecordingTarget{};
    EXPECT_EQ(injector.apply("ab"), c.error);
    EXPECT_EQ(injector.apply("a"), c.error); // nothing to type: the stored refusal still shows
    EXPECT_EQ(std::move(injector).end("abc"), (std::variant<Outcome, InjectError>{c.error}));
    // The target was replaced by a fresh one, so an empty list means that neither the later
    // updates nor the end asked it anything.
    EXPECT_TRUE(f.target.calls.empty());
    EXPECT_TRUE(f.writes.empty());
  }
}

// All three queries pass here, but type_text reports failure. The injector treats this as lost
// accessibility, and the text counts neither as a write nor as typed.
TEST(DictationInjector, TextThatNeverArrivedLatchesAccessibilityLost) {
  Fixture f;
  auto injector = f.make(TypingMode::Streaming);
  f.target.types = false;
  EXPECT_EQ(injector.apply("hi"), InjectError::AccessibilityLost);
  EXPECT_TRUE(f.writes.empty());
  EXPECT_EQ(injector.typed_text(), "");
  EXPECT_EQ(std::move(injector).end("hi"), (std::variant<Outcome, InjectError>{InjectError::AccessibilityLost}));
}

TEST(DictationInjector, ControlsAreNeverTypedAndOnePressTypesAtMostTheLimit) {
  // Paste last types a stored text without the relay: the injector drops the controls itself.
  {
    Fixture f;
    auto injector = f.make(TypingMode::Committed, " ");
    // The control characters are removed before the comparison with the typed text. The final text
    // therefore only adds "!" to "echo hi", and the invisible U+202E is dropped along with the
    // ASCII controls.
    injector.apply("echo\x0F hi\x1B");
    EXPECT_EQ(std::move(injector).end("echo\x0F hi\x1B\xE2\x80\xAE!\x03"),
              (std::variant<Outcome, InjectError>{Outcome::Inserted}));
    EXPECT_EQ(f.target.screen, " echo hi!");
    EXPECT_FALSE(injector.capped());
  }
  {
    Fixture f;
    auto injector = f.make(TypingMode::Committed, " ");
    const std::string long_text(kMaxTypedChars + 50, 'a');
    injector.apply(long_text.substr(0, 100));
    EXPECT_FALSE(injector.capped());
    // Reaching the limit is not an error: the outcome is still Inserted, and only capped() tells
    // that the text was cut.
    EXPECT_EQ(std::move(injector).end(long_text), (std::variant<Outcome, InjectError>{Outcome::Inserted}));
    EXPECT_TRUE(injector.capped());
    EXPECT_EQ(utf8_length(f.target.screen), kMaxTypedChars);
    // The leading separator uses up one character of the limit, so one letter fewer fits.
    EXPECT_EQ(f.target.screen, " " + long_text.substr(0, kMaxTypedChars - 1));
  }
}

TEST(DictationInjector, WriteRecordsAndTheirLine) {
  Fixture f;
  auto injector = f.make(TypingMode::Streaming);
  injector.apply("0123456789");
  // The first 7 characters match, so "789" is removed with 3 backspaces and 2 characters are
  // typed, which leaves 7 + 2 = 9. The emoji counts as one character, not as four bytes.
  injector.apply("0123456\U0001F600b");
  ASSERT_EQ(f.writes.size(), 2u);
  EXPECT_EQ(f.writes[0], (WriteRecord{1, 0, 0, 10, 10, std::nullopt}));
  // The 40 is the step of the fixture's clock, so the injector reads the clock once per write. The
  // first record has no predecessor and therefore no interval.
  EXPECT_EQ(f.writes[1], (WriteRecord{2, 7, 3, 2, 9, 40}));
  EXPECT_EQ(write_line(f.writes[0]),
            "write #1 \u00B7 at 0 \u00B7 back 0 \u00B7 insert 10 \u00B7 now 10 chars \u00B7 first");
  EXPECT_EQ(write_line(f.writes[1]),
            "write #2 \u00B7 at 7 \u00B7 back 3 \u00B7 insert 2 \u00B7 now 9 chars \u00B7 40 ms after the previous");
  EXPECT_EQ(f.target.calls.back(), "type \U0001F600b");
  // The backspaces must come before the new text, or they would delete what was just typed.
  EXPECT_EQ(f.target.calls[f.target.calls.size() - 2], "back 3");
}

} // namespace
} // namespace corvella::dictation_test
