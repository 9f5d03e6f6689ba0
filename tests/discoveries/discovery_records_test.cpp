// The discovery records: the strict reading of a stored row, the lenient reading of a whole answer, and
// the two written forms.

#include <gtest/gtest.h>

#include "discoveries/discovery.hpp"
#include "support/log_capture.hpp"

namespace corvella::discoveries {
namespace {

// Spells out all twenty keys, with null for the unset ones, so that it can be compared directly
// with the written form. The two timestamps differ on purpose in separator, fraction and offset,
// which would show up if they were parsed and formatted again.
Json full_row() {
  return parse_json(R"({"id":"d-1","user_id":"u-1","organization_id":null,"category":"constraint",
    "entity":"terminart.kuerzel","discovery":"Maximum 10 characters","sql_example":null,"session_id":null,
    "verified":false,"description":"Kürzel limit","severity":"P1","tags":["terminart","kuerzel"],
    "related":["ressource.kuerzel"],"decision_tree":null,"phases":null,"source_error":null,"reasoning":null,
    "usage_count":7,"created_at":"2026-03-11T08:15:00.123456+00:00","last_used_at":"2026-03-12 09:00:00+00"})")
      .value();
}

TEST(DiscoveryRecord, ReadsARowAndWritesItBackWithAllTwentyKeys) {
  auto read = Discovery::read(full_row());
  ASSERT_TRUE(read) << read.error().message;
  const Discovery& d = read.value();
  EXPECT_EQ(d.category, DiscoveryCategory::Constraint);
  EXPECT_EQ(d.usage_count, 7);
  EXPECT_EQ(d.tags, Json::array({"terminart", "kuerzel"}));
  // The comparison holds only because the source row has every key: a row lacking one would come
  // back with that key set to null.
  EXPECT_EQ(d.to_json(), full_row()); // timestamps come back character for character
  EXPECT_EQ(d.to_json().size(), 20u);
}

// Reading folds an absent key and a null into the same empty optional, so the two records are
// equal. The unknown column is ignored and does not make the row unreadable.
TEST(DiscoveryRecord, AbsentAndNullOptionalValuesReadAlikeAndAreWrittenAsNull) {
  Json missing = full_row();
  missing.erase("tags");
  missing["embedding"] = Json::array({0.1, 0.2}); // a column the program does not know
  Json null_tags = full_row();
  null_tags["tags"] = nullptr;
  auto a = Discovery::read(missing);
  auto b = Discovery::read(null_tags);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a.value(), b.value());
  EXPECT_FALSE(a.value().tags.has_value());
  EXPECT_TRUE(a.value().to_json().at("tags").is_null());
}

TEST(DiscoveryRecord, RowsThatBreakARuleAreRefusedNamingTheField) {
  struct Case {
    const char* what;
    const char* key;
    Json value; // null as "remove" when `remove` is set
    bool remove;
    const char* expected;
  };
  // The expected text is searched for within the message, so the first case pins the full wording
  // and the others a part of it. 2147483648 is one more than the largest signed 32-bit number,
  // 2147483647. A null value with `remove` false stores a null, which required fields refuse just
  // as they refuse an absent key.
  const std::vector<Case> cases = {
      {"unknown category", "category", "hint", false,
       R"(Discovery.category: unknown category "hint", expected one of constraint, pattern, correction, operation)"},
      {"capitalised category", "category", "Pattern", false, "unknown category \"Pattern\""},
      {"null usage count", "usage_count", nullptr, false, "usage_count"},
      {"usage count past 32 bits", "usage_count", 2147483648LL, false, "usage_count"},
      {"fractional usage count", "usage_count", 1.5, false, "usage_count"},
      {"verified missing", "verified", nullptr, true, "verified"},
      {"verified as text", "verified", "yes", false, "verified"},
      {"id null", "id", nullptr, false, "id"},
      {"entity not a text", "entity", 5, false, "entity"},
  };
  for (const auto& c : cases) {
    Json row = full_row();
    if (c.remove)
      row.erase(c.key);
    else
      row[c.key] = c.value;
    auto read = Discovery::read(row);
    ASSERT_FALSE(read) << c.what;
    EXPECT_NE(read.error().message.find(c.expected), std::string::npos) << c.what << ": " << read.error().message;
  }
}

// The test has to start from text: a Json object already built holds one value per key, so the
// second id would be gone before the reader could notice it.
TEST(DiscoveryRecord, AKeyGivenTwiceRefusesTheWholeAnswer) {
  const std::string body = R"([{"id":"d-1","id":"d-2"}])";
  auto read = read_json_text<DiscoveryRows>(body);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("id"), std::string::npos) << read.error().message;
}

TEST(DiscoveryRecord, AnAnswerPassesOverUnreadableRowsNamingTheirIds) {
  Json good = full_row();
  Json bad = full_row();
  // The line break in the id must appear in the log as a backslash and an n, so that a stored id
  // cannot split a log entry into two lines.
  bad["id"] = "d-bad\nline";
  bad["category"] = "hint";
  Json nameless = full_row();
  nameless.erase("id");
  Json later = full_row();
  later["id"] = "d-2";
  test::LogCapture log;
  // The last row is readable and stands after two that are not, which shows that reading goes on
  // past them and keeps the order of the rest.
  auto read = read_json<DiscoveryRows>(Json::array({good, bad, nameless, later}));
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read.value().rows.size(), 2u);
  EXPECT_EQ(read.value().rows[0].id, "d-1");
  EXPECT_EQ(read.value().rows[1].id, "d-2");
  EXPECT_NE(log.text().find("passed over the row d-bad\\nline: Discovery.category: unknown category"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("passed over a row without an id"), std::string::npos) << log.text();
  // The leniency covers single rows only: an answer that is no array is refused as a whole.
  EXPECT_FALSE(read_json<DiscoveryRows>(Json::object()));
}

// Unlike a stored record, which writes null for what is absent, the input record leaves absent
// keys out.
TEST(DiscoveryInputRecord, WritesPresentKeysOnlyInTheirOrder) {
  DiscoveryInput input{.user_id = "u-1", .category = "pattern", .discovery = "X"};
  EXPECT_EQ(to_json_text(input.to_json()), R"({"user_id":"u-1","category":"pattern","discovery":"X"})");

  // An empty array counts as present and is written, so it differs from tags that were not set.
  input.tags = Json::array();
  EXPECT_EQ(to_json_text(input.to_json()), R"({"user_id":"u-1","category":"pattern","discovery":"X","tags":[]})");

  // The values are given by position, so they must follow the order in which the fifteen members
  // are declared. Each value is distinct, so two members swapped in the written form would show.
  DiscoveryInput all{"u",  "c",       "e",       "d",    "s",       "sess", "org", "desc",
                     "P0", Json{"t"}, Json{"r"}, "tree", Json{"p"}, "err",  "why"};
  EXPECT_EQ(to_json_text(all.to_json()),
            R"({"user_id":"u","category":"c","entity":"e","discovery":"d","sql_example":"s","session_id":"sess",)"
            R"("organization_id":"org","description":"desc","severity":"P0","tags":["t"],"related":["r"],)"
            R"("decision_tree":"tree","phases":["p"],"source_error":"err","reasoning":"why"})");
}

// Each category is checked in both directions, so the text written for it reads back as the same
// value.
TEST(DiscoveryCategoryText, FourTextFormsExactly) {
  for (auto [category, text] : {std::pair{DiscoveryCategory::Constraint, "constraint"},
                                {DiscoveryCategory::Pattern, "pattern"},
                                {DiscoveryCategory::Correction, "correction"},
                                {DiscoveryCategory::Operation, "operation"}}) {
    EXPECT_EQ(category_text(category), text);
    EXPECT_EQ(category_of_text(text), category);
  }
  // Case matters, and "all", which the listing accepts as no filter, is not itself a category.
  EXPECT_FALSE(category_of_text("Constraint"));
  EXPECT_FALSE(category_of_text("all"));
}

} // namespace
} // namespace corvella::discoveries
