// The relay's messages travel as changes of the text before them: the transcript reports what a message
// changed, the controller passes on what changed of the text to type, and the injector follows those
// changes. Each table row runs its messages (or texts) both ways, the changes and the plain recomputation
// from the whole texts, and the typing they lead to must be the same, step by step.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/logic/controller.hpp"
#include "dictation/relay/relay.hpp"
#include "util/text.hpp"

namespace corvella::dictation_test {
namespace {

using namespace corvella::dictation;
using Kind = RelayMessage::Kind;

// Records what reaches the application; every query answers as a safe target would.
class TypedInto : public TypingTarget {
 public:
  std::vector<std::string> actions;
  std::int32_t frontmost_pid() override { return 42; }
  bool secure_input() override { return false; }
  bool accessibility_trusted() override { return true; }
  void send_backspaces(std::int32_t count) override { actions.push_back("back " + std::to_string(count)); }
  bool type_text(std::string_view text) override {
    actions.push_back("type " + std::string(text));
    return true;
  }
};

// The plain recomputation: the whole text, cleaned and cut, planned against all that was typed.
struct Recomputed {
  std::string_view separator;
  TypingMode mode;
  std::string typed;
  std::vector<std::string> actions;
  bool capped = false;

  void apply(std::string_view text) {
    const std::string clean = without_controls(text);
    std::string target;
    if (!clean.empty()) {
      const std::string_view kept = utf8_prefix(clean, kMaxTypedChars - utf8_length(separator));
      capped = capped || kept.size() < clean.size();
      target = std::string(separator) + std::string(kept);
    }
    const TypingPlan next = plan(typed, target);
    if (next.insert.empty() || (next.backspaces > 0 && mode == TypingMode::Committed)) return;
    if (next.backspaces > 0) actions.push_back("back " + std::to_string(next.backspaces));
    actions.push_back("type " + next.insert);
    typed = target;
  }
};

// The change from one whole text to the next, as a caller that knows both would give it.
TextChange change_from(std::string_view before, std::string_view after) {
  std::size_t common = 0;
  while (common < before.size() && common < after.size() && before[common] == after[common]) ++common;
  while (common > 0 && common < after.size() && (static_cast<unsigned char>(after[common]) & 0xC0) == 0x80) --common;
  return TextChange{common, std::string(after.substr(common))};
}

std::string words(std::size_t count, std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += std::string(word) + " ";
  return out;
}

struct MessagesCase {
  std::string name;
  std::vector<RelayMessage> messages;
};

const std::vector<MessagesCase>& message_cases() {
  static const std::vector<MessagesCase> cases{
      {"partials grow into finals",
       {{Kind::Partial, "hel"},
        {Kind::Partial, "hello"},
        {Kind::Final, "hello ."},
        {Kind::Partial, "wor"},
        {Kind::Partial, "world"},
        {Kind::Final, "world"}}},
      {"a partial corrected before its final",
       {{Kind::Partial, "I scream"}, {Kind::Partial, "ice cream"}, {Kind::Final, "ice cream ."}}},
      {"punctuation glues to the text before it",
       {{Kind::Final, "Hallo"},
        {Kind::Partial, ","},
        {Kind::Final, " , Welt"},
        {Kind::Partial, "!"},
        {Kind::Final, "( gut )"},
        {Kind::Final, "."}}},
      {"the same length, another last byte",
       {{Kind::Partial, "M\u00FCller \U0001F600"},
        {Kind::Partial, "M\u00FCller \U0001F601"},
        {Kind::Partial, "M\u00FChler \U0001F601"},
        {Kind::Final, "M\u00FChler \u20AC"}}},
      {"a final equal to its partial, an empty and a blank final",
       {{Kind::Partial, "ja"},
        {Kind::Final, "ja"},
        {Kind::Partial, "nein"},
        {Kind::Final, ""},
        {Kind::Partial, "doch"},
        {Kind::Final, "   "},
        {Kind::Final, "gut"}}},
      {"controls of the relay never count",
       {{Kind::Partial, "ls\x0F"},
        {Kind::Final, "ls\x0F -l\x1B[2J"},
        {Kind::Partial,
         "\xE2\x80\xAE"
         "x"}}},
      {"a partial that shrinks and one that only repeats",
       {{Kind::Final, "eins"},
        {Kind::Partial, "zwei drei"},
        {Kind::Partial, "zwei"},
        {Kind::Partial, "zwei"},
        {Kind::Partial, ""},
        {Kind::Final, "vier"}}},
      {"past the limit of one press",
       {{Kind::Final, words(2'000, "Wort5")},
        {Kind::Partial, "weiter"},
        {Kind::Final, words(10, "danach")},
        {Kind::Partial, "noch"},
        {Kind::Partial, "noch mehr"}}},
  };
  return cases;
}

TEST(DictationRelayChanges, TheTranscriptsChangesRebuildItsTextAndStableStart) {
  for (const auto& c : message_cases()) {
    Transcript transcript;
    std::string rebuilt;
    for (const auto& message : c.messages) {
      const std::string before = transcript.text();
      const auto change = transcript.apply(message);
      EXPECT_EQ(change.has_value(), transcript.text() != before) << c.name;
      if (change) {
        EXPECT_LE(change->kept, before.size()) << c.name;
        change->apply_to(rebuilt);
      }
      EXPECT_EQ(rebuilt, transcript.text()) << c.name;
      EXPECT_TRUE(rebuilt.starts_with(transcript.stable())) << c.name;
    }
  }
}

// The relay's changes through the controller's Inject commands into the injector, against the whole
// texts planned from scratch, in both typing modes and with and without a leading separator.
TEST(DictationRelayChanges, TypingFollowsTheChangesAsItFollowsTheWholeTexts) {
  for (const auto& c : message_cases()) {
    for (const TypingMode mode : {TypingMode::Committed, TypingMode::Streaming}) {
      for (const std::string_view separator : {"", " "}) {
        const std::string name = c.name + (mode == TypingMode::Committed ? " / committed" : " / streaming") +
                                 (separator.empty() ? "" : " / separator");
        Controller controller;
        for (Event event : std::vector<Event>{StartRequested{Choice{Language::De, false}, 3}, TicketGranted{"s"},
                                              RelayStarted{}, TypingModeChosen{mode}})
          controller.on(std::move(event));
        TypedInto application;
        Injector injector(application, separator, {}, 42, mode);
        Recomputed recomputed{separator, mode, {}, {}};
        Transcript transcript;
        for (const auto& message : c.messages) {
          const auto change = transcript.apply(message);
          if (!change) continue;
          for (auto& command : controller.on(TranscriptChanged{*change, transcript.stable().size()})) {
            if (const auto* inject = std::get_if<Inject>(&command)) EXPECT_FALSE(injector.apply(inject->text)) << name;
          }
          recomputed.apply(mode == TypingMode::Committed ? transcript.stable() : transcript.text());
          ASSERT_EQ(application.actions, recomputed.actions) << name;
        }
        EXPECT_EQ(injector.typed_text(), recomputed.typed) << name;
        EXPECT_EQ(injector.capped(), recomputed.capped) << name;
        // The controller's text at the end is the whole transcript.
        const auto ended = controller.on(RelayEnded{RelayEnd{RelayEnd::Kind::Normal, 0}});
        const auto end = std::find_if(ended.begin(), ended.end(), [](const Command& command) {
          return std::holds_alternative<InjectEnd>(command);
        });
        ASSERT_NE(end, ended.end()) << name;
        EXPECT_EQ(std::get<InjectEnd>(*end).text, transcript.text()) << name;
      }
    }
  }
}

// Changes of any kind straight into the injector: controls in the part a change keeps and in the part it
// replaces, a text that crosses the limit and comes back below it, a change at a multi-byte character.
TEST(DictationRelayChanges, TheInjectorFollowsAnyChangeAsItFollowsTheWholeText) {
  const std::string at_limit(kMaxTypedChars - 1, 'a');
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"controls before and inside the change",
       {"ab\x1B"
        "cd",
        "ab\x1B"
        "cx\x0F"
        "yz",
        "ab\x1B"
        "c",
        "a",
        "ab\x1B"
        "c\xE2\x80\xAE"
        "q"}},
      {"only controls",
       {"\x01\x02",
        "\x01\x02"
        "a",
        "\x01", "", "b"}},
      {"across the limit and back",
       {at_limit, at_limit + "bc", at_limit + "bd", at_limit + "b\x03", at_limit, at_limit.substr(0, 10) + "z",
        at_limit + "\x03"
                   "ef"}},
      {"multi-byte neighbours", {"\U0001F600", "\U0001F601", "\U0001F601\u00E4", "\U0001F601\u00E5", "\U0001F602"}},
      {"a whole new text", {"erster Satz", "ganz anders", "ganz anders und mehr"}},
  };
  for (const auto& [name, texts] : cases) {
    for (const TypingMode mode : {TypingMode::Committed, TypingMode::Streaming}) {
      TypedInto application;
      Injector injector(application, " ", {}, 42, mode);
      Recomputed recomputed{" ", mode, {}, {}};
      std::string before;
      for (const auto& text : texts) {
        EXPECT_FALSE(injector.apply(change_from(before, text))) << name;
        recomputed.apply(text);
        before = text;
        ASSERT_EQ(application.actions, recomputed.actions) << name << " at " << utf8_length(text) << " chars";
      }
      EXPECT_EQ(injector.typed_text(), recomputed.typed) << name;
      EXPECT_EQ(injector.capped(), recomputed.capped) << name;
    }
  }
}

} // namespace
} // namespace corvella::dictation_test
