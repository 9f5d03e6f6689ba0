/*
 * Checks the gate that a write must pass before it is committed: the caller states which practice
 * it expects, and the guard compares that with what the connector really talks to. The first tests
 * cover how the expectation is read from JSON and how one customer number is drawn from a list of
 * values. The later ones run guard_commit against sources built from lambdas, so no database is
 * needed. Those sources count their calls where it matters whether, and how often, the identity is
 * read.
 */
#include "security/write_guard.hpp"

#include <gtest/gtest.h>

namespace corvella::connector {
namespace {

// Text that isn't valid JSON and JSON that doesn't fit both come back as the same error type, so
// the tests can treat either failure alike.
Result<WriteExpectation, JsonError> read_text(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return fail(value.error());
  return WriteExpectation::read(*value);
}

TEST(WriteExpectation, ReadsTheObjectAndTheArrayForm) {
  // The order of the three members is also the order of the array form, so moving a member would
  // change what an array means. In the object form the order is free and an unknown key such as
  // extra is ignored.
  const WriteExpectation expected{"4711", "db.praxis", "vireon"};
  for (const char* text : {R"({"kundennummer":"4711","host":"db.praxis","database":"vireon"})",
                           R"({"database":"vireon","extra":5,"host":"db.praxis","kundennummer":"4711"})",
                           R"(["4711","db.praxis","vireon"])"}) {
    auto read = read_text(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message;
    EXPECT_EQ(*read, expected) << text;
  }
}

TEST(WriteExpectation, RefusesWhatDoesNotFit) {
  // Each message is only a part of the full text and is searched for within it. An array needs
  // exactly three elements, and null is refused like any other value that isn't a string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["4711","db.praxis"])", "invalid length 2, expected struct WriteExpectation with 3 elements"},
      {R"(["4711","db.praxis","vireon","x"])", "invalid length 4"},
      {R"(["4711",5,"vireon"])", "invalid type: integer `5`, expected a string"},
      {R"({"kundennummer":"4711","database":"vireon"})", "missing field `host`"},
      {R"({"kundennummer":"4711","host":"h","database":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kundennummer":null,"host":"h","database":"d"})", "invalid type: null, expected a string"},
      {R"("4711")", "invalid type: string \"4711\", expected struct WriteExpectation"},
      {R"(true)", "expected struct WriteExpectation"},
      {R"({"kundennummer":"1","host":"h","host":"i","database":"d"})", "repeated key"},
  };
  for (const auto& [text, message] : cases) {
    auto read = read_text(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_NE(read.error().message.find(message), std::string::npos) << text << ": " << read.error().message;
  }
}

TEST(WriteExpectation, AnAbsentOrNullExpectMeansNone) {
  for (const char* text : {R"({})", R"({"expect":null,"commit":true})"}) {
    // Two layers have to be told apart: the outer result says whether the argument could be read,
    // and the optional inside says whether an expectation was given.
    auto read = read_expectation_argument(*parse_json(text));
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_FALSE(read->has_value()) << text;
  }
  auto given = read_expectation_argument(*parse_json(R"({"expect":["1","h","d"]})"));
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->value(), (WriteExpectation{"1", "h", "d"}));
  // An expectation that is present but malformed is an error. Taking it for an absent one would
  // hide the caller's mistake.
  EXPECT_FALSE(read_expectation_argument(*parse_json(R"({"expect":["1","h"]})")).has_value());
}

TEST(WriteGuard, ReadsOneUsableCustomerNumber) {
  using Values = std::vector<std::optional<std::string>>;
  const KundennummerError missing{KundennummerError::Kind::Missing, {}};
  const KundennummerError ambiguous{KundennummerError::Kind::Ambiguous, {}};
  // Null and blank values don't count, and surrounding space is trimmed, also when it consists of
  // multi-byte characters. Exactly one usable value must remain: 4711 given twice is ambiguous
  // although both are equal. The last literal is split because a hex escape takes in all hex
  // digits that follow, and 4711 would become part of it.
  const std::vector<std::pair<Values, Result<std::string, KundennummerError>>> cases = {
      {{}, fail(missing)},
      {{std::nullopt}, fail(missing)},
      {{" \t"}, fail(missing)},
      {{"  4711 "}, std::string("4711")},
      {{std::nullopt, "4711"}, std::string("4711")},
      {{"4711", "4711"}, fail(ambiguous)},
      {{"\xC2\xA0"
        "4711\xE3\x80\x80"},
       std::string("4711")},
  };
  for (const auto& [values, expected] : cases) {
    auto got = kundennummer_from_values(values);
    // Both sides have to agree on success before either is dereferenced below, hence the ASSERT.
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *expected);
    } else {
      EXPECT_EQ(got.error(), expected.error());
      EXPECT_EQ(got.error().text(),
                got.error().kind == KundennummerError::Kind::Missing ? "no_kundennummer" : "ambiguous_kundennummer");
    }
  }
}

struct GuardCase {
  const char* name;
  WriteExpectation expect;
  const char* refusal; // nullptr: allowed
};

TEST(WriteGuard, ChecksCustomerNumberThenHostAndDatabase) {
  // The connector talks to 10.0.0.5/vireon whose customer number is 4711.
  const std::vector<GuardCase> cases = {
      {"unchanged", {"4711", "10.0.0.5", "vireon"}, nullptr},
      {"customer number changed", {"4712", "10.0.0.5", "vireon"}, "kundennummer_changed"},
      {"customer number with a trailing space", {"4711 ", "10.0.0.5", "vireon"}, "kundennummer_changed"},
      {"customer number empty", {"", "10.0.0.5", "vireon"}, "kundennummer_changed"},
      {"host changed", {"4711", "10.0.0.6", "vireon"}, "target_changed"},
      {"host named differently", {"4711", "praxis-db", "vireon"}, "target_changed"},
      {"database changed", {"4711", "10.0.0.5", "vireon_test"}, "target_changed"},
      {"database in another letter case", {"4711", "10.0.0.5", "Vireon"}, "target_changed"},
      {"everything changed", {"1", "h", "d"}, "kundennummer_changed"},
  };
  // Counts how often the guard asks for the customer number. The lambda below holds it by
  // reference, so it has to outlive the sources.
  int reads = 0;
  const IdentitySources sources{
      [&]() -> Result<std::string, KundennummerError> {
        ++reads;
        return std::string("4711");
      },
      [] {
        return WriteTarget{"10.0.0.5", "vireon"};
      },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The customer number is compared first, so the case where everything differs reports
    // kundennummer_changed and not target_changed. The comparison is exact: "4711 " is refused
    // although trimming would make it equal, and so is Vireon for vireon.
    auto guarded = guard_commit(true, c.expect, sources);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(guarded.has_value()) << guarded.error().text();
    } else {
      ASSERT_FALSE(guarded.has_value());
      EXPECT_EQ(guarded.error().text(), c.refusal);
    }
  }
  // There is one read for each of the nine commits, including the refused ones, so an identity
  // read earlier is not reused for a later write.
  EXPECT_EQ(reads, static_cast<int>(cases.size()));
}

TEST(WriteGuard, ARehearsalReadsNothingAndACommitNeedsAnExpectation) {
  int reads = 0;
  const IdentitySources sources{
      [&]() -> Result<std::string, KundennummerError> {
        ++reads;
        return std::string("4711");
      },
      [] {
        return WriteTarget{"h", "d"};
      },
  };
  EXPECT_TRUE(guard_commit(false, std::nullopt, sources).has_value());
  // This expectation matches neither the number nor the target, yet it passes, because nothing is
  // compared unless the write is to be committed.
  EXPECT_TRUE(guard_commit(false, WriteExpectation{"x", "y", "z"}, sources).has_value());
  EXPECT_EQ(reads, 0);
  auto missing = guard_commit(true, std::nullopt, sources);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "no_expectation");
  EXPECT_EQ(missing.error().code, GuardRefusal::Code::NoExpectation);
  // The count is still zero after the refused commit, so a missing expectation is settled before
  // the identity is looked up.
  EXPECT_EQ(reads, 0);
}

TEST(WriteGuard, AnUnreadableIdentityRefusesTheCommit) {
  const std::vector<std::pair<KundennummerError, std::string>> cases = {
      {{KundennummerError::Kind::Missing, {}}, "no_kundennummer"},
      {{KundennummerError::Kind::Ambiguous, {}}, "ambiguous_kundennummer"},
      {{KundennummerError::Kind::Unreadable, "db error: relation does not exist"}, "db error: relation does not exist"},
  };
  for (const auto& [failure, text] : cases) {
    // The lambda refers to the failure of the current case, which is enough because the sources
    // are used only within this pass of the loop.
    const IdentitySources sources{[&]() -> Result<std::string, KundennummerError> { return fail(failure); },
                                  [] {
                                    return WriteTarget{"h", "d"};
                                  }};
    auto guarded = guard_commit(true, WriteExpectation{"1", "h", "d"}, sources);
    ASSERT_FALSE(guarded.has_value());
    // All three kinds of failure share one refusal code. The kind is kept in identity, and its own
    // text follows the fixed opening of the message.
    EXPECT_EQ(guarded.error().code, GuardRefusal::Code::IdentityUnreadable);
    EXPECT_EQ(guarded.error().identity, failure);
    EXPECT_EQ(guarded.error().text(), "could not read the practice identity before writing: " + text);
  }
}

} // namespace
} // namespace corvella::connector
