// Preparing a recipe: the value checks, filling the placeholders, the leftover-token test, the guard,
// and the fingerprint.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "local_actions/recipe.hpp"

namespace corvella::local_actions {
namespace {

// Prepares small recipes built by hand and checks the script or the error that comes back. Values
// are checked and filled in, braces left over count as missing values, and a script the guard
// refuses is returned as its list of reasons. The value checks and the leftover tokens are tables
// of rows that share one test body each, so a further case is a further row. The fingerprint tests
// at the end pin the hash by which a shown script is recognised.
Recipe recipe_of(std::string script, std::vector<Placeholder> placeholders) {
  return Recipe{"r1", "Title", "Summary", std::move(script), std::move(placeholders), false};
}

// The placeholder stands twice, once after other words and once alone between quotes, so that
// filling just the first occurrence would be noticed.
const Recipe kPing = recipe_of("echo \"to {{host}}\"\nping -c 1 -- \"{{host}}\"", {{"host", "the server"}});

struct ValueCase {
  std::string name;
  std::string value;
  std::string reason; // empty: accepted

  // Makes gtest print the case's name. Without it a failure would show the object's raw bytes.
  friend void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }
};

class ValueCases : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueCases, AreCheckedBeforeFilling) {
  auto prepared = prepare(kPing, {{"host", GetParam().value}});
  if (GetParam().reason.empty()) {
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->resolved.at("host"), GetParam().value);
    EXPECT_NE(prepared->script.find("\"" + GetParam().value + "\""), std::string::npos);
  } else {
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), (PrepareError{PrepareError::BadValue{"host", GetParam().reason}}));
  }
}

// The forbidden character is quoted as it is, which also holds for a line feed: the message then
// contains a real line break.
std::string contains(std::string_view c) {
  return fmt::format("it contains `{}`, which would change what the script does", c);
}

// These characters are named in words and by number, since quoting them would show nothing or
// garble the message.
std::string hidden(std::string_view character) {
  return fmt::format("it contains {}, which would make the script read differently from what runs", character);
}

// A character is reported as U+ and its code point, a byte that does not decode as 0x and two
// digits. U+0085 arrives as the two bytes C2 85 and is a character; 0x9B alone is no UTF-8. That
// row's string is split because a hex escape swallows each hex digit after it, and b is one.
INSTANTIATE_TEST_SUITE_P(
    HiddenCharacters, ValueCases,
    ::testing::Values(
        ValueCase{"RightToLeftOverride", "praxis\u202e.example", hidden("a text-direction control (U+202E)")},
        ValueCase{"RightToLeftIsolate", "a\u2067b", hidden("a text-direction control (U+2067)")},
        ValueCase{"ZeroWidthSpace", "praxis\u200b.example", hidden("a zero-width character (U+200B)")},
        ValueCase{"WordJoiner", "a\u2060b", hidden("a zero-width character (U+2060)")},
        ValueCase{"ByteOrderMark", "\ufeff10.0.0.1", hidden("a zero-width character (U+FEFF)")},
        ValueCase{"TagCharacter", "a\U000E0041b", hidden("an invisible tag character (U+E0041)")},
        ValueCase{"C1Control", "a\u0085b", hidden("a C1 control character (U+0085)")},
        ValueCase{"StrayC1Byte",
                  "a\x9b"
                  "b",
                  hidden("a byte that is not UTF-8 (0x9B)")},
        ValueCase{"NoBreakSpace", "/Applications/Vireon\u00a0App", hidden("unusual white space (U+00A0)")},
        ValueCase{"SoftHyphen", "praxis\u00ad.example", hidden("an invisible format character (U+00AD)")},
        ValueCase{"LineSeparator", "a\u2028b", hidden("a line or paragraph separator (U+2028)")},
        ValueCase{"Escape", "a\x1b", hidden("a control character (U+001B)")},
        ValueCase{"HangulFiller", "praxis\u3164", hidden("an invisible filler character (U+3164)")},
        ValueCase{"MalformedByte", "praxis\xff", hidden("a byte that is not UTF-8 (0xFF)")}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

// In "a|b$c" the bar comes first, yet the dollar sign is reported: the order is that of the
// forbidden characters, not of the value. Blanks alone count as empty, but a leading blank before
// an address is kept and not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueCases,
    ::testing::Values(ValueCase{"HostName", "praxis.example", ""}, ValueCase{"Address", "127.0.0.1", ""},
                      ValueCase{"PathAndTime", "/a/b 20260101-101010:x", ""},
                      ValueCase{"LeadingBlankKept", " 10.0.0.1", ""}, ValueCase{"Blank", "   ", "it is empty"},
                      ValueCase{"Empty", "", "it is empty"}, ValueCase{"CommandSubstitution", "$(id)", contains("$")},
                      ValueCase{"Backticks", "`id`", contains("`")}, ValueCase{"Semicolon", "a;id", contains(";")},
                      ValueCase{"LineFeed", "a\nid", contains("\n")}, ValueCase{"Backslash", "a\\b", contains("\\")},
                      ValueCase{"SingleQuote", "a'b", contains("'")},
                      ValueCase{"FirstForbiddenInOrderWins", "a|b$c", contains("$")},
                      ValueCase{"LeadingDash", "-f", "it starts with `-`, which a command would read as an option"},
                      ValueCase{"TenThousandCharacters", std::string(10000, 'a'), "it is longer than 1024 characters"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

TEST(Prepare, FillsEveryOccurrenceAndResolvesOnlyDeclaredNames) {
  auto prepared = prepare(kPing, {{"host", "10.1.2.3"}, {"unused", "x"}});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->script, "echo \"to 10.1.2.3\"\nping -c 1 -- \"10.1.2.3\"");
  // The unused value is dropped, so the resolved map shows just what went into the script.
  EXPECT_EQ(prepared->resolved, (PlaceholderValues{{"host", "10.1.2.3"}}));
  EXPECT_EQ(prepared->recipe_id, "r1");
  EXPECT_EQ(prepared->title, "Title");
}

struct LeftoverCase {
  std::string name;
  Recipe recipe;
  PlaceholderValues values;
  // The text found between the braces, with any blanks in it.
  std::string missing;

  friend void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.name; }
};

class LeftoverCases : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverCases, AreMissingValues) {
  auto prepared = prepare(GetParam().recipe, GetParam().values);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), (PrepareError{PrepareError::MissingValue{"r1", GetParam().missing}}));
}

// Names match exactly, so "{{ host }}" is not filled by host and is reported with its blanks. An
// unclosed "{{tail" is reported up to the end of the script. Braces are allowed in a value, so
// "{{zz}}" passes the value check and is caught after filling.
INSTANTIATE_TEST_SUITE_P(
    Tokens, LeftoverCases,
    ::testing::Values(
        LeftoverCase{"NoValue", kPing, {}, "host"},
        LeftoverCase{"UndeclaredToken", recipe_of("echo \"{{other}}\"", {}), {}, "other"},
        LeftoverCase{
            "SpacesInsideBraces", recipe_of("echo \"{{ host }}\"", {{"host", "h"}}), {{"host", "x"}}, " host "},
        LeftoverCase{"UnclosedToken", recipe_of("echo \"{{host}}\" {{tail", {{"host", "h"}}), {{"host", "x"}}, "tail"},
        LeftoverCase{"ValueHoldingAToken", kPing, {{"host", "{{zz}}"}}, "zz"}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return info.param.name; });

// Placeholders are filled one after the other in declared order: "{{a}} {{b}}" becomes "{{b}}
// {{b}}" and then "x x". With b declared first, the token brought in by a would be left over.
TEST(Prepare, AValueHoldingALaterPlaceholderIsFilledByIt) {
  const Recipe recipe = recipe_of("echo \"{{a}} {{b}}\"", {{"a", ""}, {"b", ""}});
  auto prepared = prepare(recipe, {{"a", "{{b}}"}, {"b", "x"}});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->script, "echo \"x x\"");
}

TEST(Prepare, ARecipeWithoutPlaceholdersIgnoresTheValues) {
  // This value would be refused if x were declared; values that no placeholder asks for are not
  // checked.
  auto prepared = prepare(recipe_of("echo hi", {}), {{"x", "$(bad)"}});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->script, "echo hi");
}

TEST(Prepare, TheGuardRefusalListsEveryReason) {
  auto prepared = prepare(recipe_of("sudo ls\nrm \"{{f}}\"", {{"f", ""}}), {{"f", "x"}});
  ASSERT_FALSE(prepared);
  // std::get throws if the error is of another kind, which fails the test.
  const auto& refused = std::get<PrepareError::Refused>(prepared.error().kind);
  EXPECT_EQ(refused.recipe_id, "r1");
  ASSERT_EQ(refused.reasons.size(), 2u);
  EXPECT_TRUE(refused.reasons[0].starts_with("`sudo`"));
  EXPECT_TRUE(refused.reasons[1].starts_with("`rm`"));
}

TEST(Prepare, APlaceholderOutsideDoubleQuotesIsRefused) {
  // The value is a harmless letter, so the refusal comes from where the token stands and not from
  // what fills it.
  auto prepared = prepare(recipe_of("ping -c 1 {{host}}", {{"host", ""}}), {{"host", "h"}});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(),
            (PrepareError{PrepareError::Refused{
                "r1",
                {"the placeholder `host` stands outside double quotes, where its value could change what the "
                 "script does"}}}));
}

TEST(Fingerprint, IsTheLowercaseSha256OfExactlyTheText) {
  EXPECT_EQ(fingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // One line feed more gives another digest. The text shown and the text run must therefore agree
  // to the byte.
  EXPECT_NE(fingerprint("echo hi"), fingerprint("echo hi\n"));
  EXPECT_EQ(fingerprint("echo hi"), fingerprint("echo hi"));
}

} // namespace
} // namespace corvella::local_actions
