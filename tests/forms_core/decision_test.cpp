// The decision on a person's answers: which answer belongs to the form, the refusals in their order,
// the Kürzel and title taken over, and exactly the approved prefills kept.

#include <functional>

#include <gtest/gtest.h>

#include "vireon_change/decision.hpp"

namespace vireon::change {
namespace {

// Only the name and the format vary. Every field gets mode 2, position 10/10 mm and a size of 40
// by 6 mm, so no case here can differ by geometry.
SpecField field(std::string name, std::optional<std::string> format) {
  return SpecField{std::move(name), 2, 10, 10, 40, 6, std::move(format)};
}

// Proposed Kürzel "ANAM", title "Anamnese"; page 1 without prefills, page 2 with the command C at
// position 0.
Spec form() {
  // The number 1 is the title page. The two fields of page 1 show the two ways to have no command,
  // a missing format and an empty one, so the single command on page 2 is all that can be counted:
  // approved plus not approved comes to 1.
  Spec spec{"ANAM", "Anamnese", 1, {}};
  spec.pages.push_back(SpecPage{1, "bg1", {field("Name", std::nullopt), field("Ort", std::string(""))}, {}});
  spec.pages.push_back(SpecPage{2, "bg2", {field("Datum", std::string("{{heute}}"))}, {}});
  return spec;
}

// Title and acknowledged match stay unset and no prefill is approved, so each case states just the
// members it is about.
Answer answer(std::string kuerzel, std::string action = "new") {
  return Answer{"a.pdf", std::move(action), std::move(kuerzel), std::nullopt, std::nullopt, {}};
}

// The base is taken by value, so the change works on a copy and the result can stand directly in a
// case's initializer.
Answer with(Answer base, std::function<void(Answer&)> change) {
  change(base);
  return base;
}

TEST(Decision, SameTrimsAndFoldsCaseOfWholeUnicodeTexts) {
  // The no-break space U+00A0 is trimmed too, so trimming follows Unicode white space and not just
  // the ASCII blanks.
  EXPECT_TRUE(same(" anam\u00a0", "ANAM"));
  EXPECT_TRUE(same("ÄRZTE", "ärzte"));
  // The last letter on the right is the ordinary small sigma. Lowercasing that turns a sigma at
  // the end of a word into its final form would make the two texts differ.
  EXPECT_TRUE(same("ΣΊΣΥΦΟΣ", "σίσυφοσ"));
  EXPECT_FALSE(same("ANAM", "ANAM2"));
  // Blanks are dropped at the ends only; one inside the text counts as a difference.
  EXPECT_FALSE(same("A NAM", "ANAM"));
}

TEST(Decision, WhichAnswerDecidesAndWhatItRefuses) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    // Without a value the decision must succeed. With one, the code must be equal and the two
    // texts below are not looked at.
    std::optional<std::string_view> refusal;
    std::string kuerzel; // of the decided form
    std::string title;
  };
  // A lone answer is used even when its Kürzel matches nothing, while among several one must
  // match: "NEU" alone decides, "X1" and "X2" together are refused.
  const Case cases[] = {
      {"no answers", {}, kDecisionNoAnswer, "", ""},
      {"two answers, neither matching", {answer("X1"), answer("X2")}, kDecisionNoAnswer, "", ""},
      {"one answer not matching is used", {answer("NEU")}, std::nullopt, "NEU", "Anamnese"},
      {"trimmed, case-insensitive match", {answer("X1"), answer(" anam ")}, std::nullopt, "anam", "Anamnese"},
      {"matched through the acknowledged match",
       {answer("X1"), with(answer("ANAM2"), [](Answer& a) { a.acknowledged_match = "anam"; })},
       std::nullopt,
       "ANAM2",
       "Anamnese"},
      {"the first match wins",
       {with(answer("ANAM"), [](Answer& a) { a.title = "Erste"; }),
        with(answer("anam"), [](Answer& a) { a.title = "Zweite"; })},
       std::nullopt,
       "ANAM",
       "Erste"},
      {"update", {answer("ANAM", "update")}, kDecisionUpdateNotAnImport, "", ""},
      {"New with a capital", {answer("ANAM", "New")}, kDecisionUpdateNotAnImport, "", ""},
      {"new with a blank", {answer("ANAM", "new ")}, kDecisionUpdateNotAnImport, "", ""},
      {"the action before the Kürzel", {answer("   ", "update")}, kDecisionUpdateNotAnImport, "", ""},
      {"a Kürzel of blanks", {answer(" \t ")}, kDecisionNoKuerzel, "", ""},
      {"the acknowledged Kürzel again",
       {with(answer(" Anam2 "), [](Answer& a) { a.acknowledged_match = "ANAM2"; })},
       kDecisionNoKuerzel,
       "",
       ""},
      {"an acknowledged match that differs",
       {with(answer("ANAM2"), [](Answer& a) { a.acknowledged_match = "ANAM"; })},
       std::nullopt,
       "ANAM2",
       "Anamnese"},
      {"a blank title keeps the parse's",
       {with(answer("ANAM"), [](Answer& a) { a.title = "  "; })},
       std::nullopt,
       "ANAM",
       "Anamnese"},
      {"a title trimmed",
       {with(answer("ANAM"), [](Answer& a) { a.title = "  Aufnahme "; })},
       std::nullopt,
       "ANAM",
       "Aufnahme"},
  };
  for (const auto& c : cases) {
    auto decided = decide(form(), c.answers);
    if (c.refusal) {
      ASSERT_FALSE(decided) << c.name;
      EXPECT_EQ(decided.error().code, *c.refusal) << c.name;
      // A refusal holds no decided form, so the comparisons below must be skipped.
      continue;
    }
    ASSERT_TRUE(decided) << c.name << ": " << decided.error().code;
    // The Kürzel is trimmed but keeps the person's case: " anam " gives "anam", although the form
    // proposes "ANAM".
    EXPECT_EQ(decided->spec.kuerzel, c.kuerzel) << c.name;
    EXPECT_EQ(decided->spec.title, c.title) << c.name;
  }
}

TEST(Decision, OnlyExactlyApprovedPrefillsStay) {
  struct Case {
    const char* name;
    std::vector<ApprovedPrefill> approved;
    // No value means the command was removed entirely, not replaced by an empty text.
    std::optional<std::string> kept; // the format of page 2's field afterwards
    std::uint64_t approved_count;
    std::uint64_t not_approved_count;
  };
  // An approval counts only if page, index and command all agree, and the command is compared
  // character by character, without the trimming and case folding used for the Kürzel.
  const Case cases[] = {
      {"approved exactly", {{2, 0, "{{heute}}"}}, "{{heute}}", 1, 0},
      {"a trailing blank in the command", {{2, 0, "{{heute}} "}}, std::nullopt, 0, 1},
      {"another case", {{2, 0, "{{HEUTE}}"}}, std::nullopt, 0, 1},
      {"the wrong index", {{2, 1, "{{heute}}"}}, std::nullopt, 0, 1},
      {"the wrong page", {{1, 0, "{{heute}}"}}, std::nullopt, 0, 1},
      {"nothing approved", {}, std::nullopt, 0, 1},
      {"entries that match no field count nothing", {{9, 9, "x"}, {2, 0, "{{heute}}"}}, "{{heute}}", 1, 0},
  };
  for (const auto& c : cases) {
    Answer chosen = answer("ANAM");
    chosen.approved_prefills = c.approved;
    auto decided = decide(form(), {chosen});
    ASSERT_TRUE(decided) << c.name;
    EXPECT_EQ(decided->spec.pages[1].fields[0].format, c.kept) << c.name;
    EXPECT_EQ(decided->prefills_approved, c.approved_count) << c.name;
    EXPECT_EQ(decided->prefills_not_approved, c.not_approved_count) << c.name;
    // Fields without a command, or with a blank one, are neither counted nor changed.
    EXPECT_EQ(decided->spec.pages[0].fields[0].format, std::nullopt) << c.name;
    // The empty text must stay an empty text and not turn into a missing format.
    EXPECT_EQ(decided->spec.pages[0].fields[1].format, "") << c.name;
  }
}

TEST(Decision, AFormWithoutPrefillsCountsNothing) {
  Spec plain = form();
  // Blanks alone are no command, so even the approval below that repeats them exactly is not
  // counted.
  plain.pages[1].fields[0].format = "   ";
  Answer chosen = answer("ANAM");
  chosen.approved_prefills = {{2, 0, "   "}, {1, 0, "x"}};
  auto decided = decide(plain, {chosen});
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->prefills_approved, 0u);
  EXPECT_EQ(decided->prefills_not_approved, 0u);
  EXPECT_EQ(decided->spec.pages[1].fields[0].format, "   ");
}

TEST(Decision, OneEntryApprovesEveryPageSharingItsNumber) {
  Spec twice = form();
  // Both pages now carry the number 2. Approvals go by page number and not by place in the list,
  // and a match does not use the entry up, hence two approved from one entry.
  twice.pages[0] = twice.pages[1];
  Answer chosen = answer("ANAM");
  chosen.approved_prefills = {{2, 0, "{{heute}}"}};
  auto decided = decide(twice, {chosen});
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->prefills_approved, 2u);
  EXPECT_EQ(decided->prefills_not_approved, 0u);
}

} // namespace
} // namespace vireon::change
