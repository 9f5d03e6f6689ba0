/*
 * Checks the block builder and the text forms of its output. Inserts hand out temporary negative
 * idents, updates refer to them, and finish() returns either the numbered list of changes or an
 * error. A class name is refused as soon as it is passed in, while the entry limit and the order
 * of references are checked only in finish(). The last tests need no builder: they cover the ident
 * search, the block's JSON text and the error texts.
 */
#include "vireon_change/change_block.hpp"

#include <gtest/gtest.h>

namespace vireon::change {
namespace {

using corvella::Json;

const Actor kActor{"ABC", "client-7", "2026-12-17 10:15:00 +0100"};

std::string error_text(const RenderError& e) {
  return to_text(e);
}

// Three inserts get -1, -2 and -3, and the update becomes the fourth entry, so changeID runs from
// 1 to 4 across both kinds. The insert leaves Change::ident empty and carries its number only in
// the properties; the update has it in both.
TEST(BlockBuilder, HandsOutTemporaryIdentsAndNumbersEntries) {
  BlockBuilder block(kActor);
  EXPECT_EQ(*block.insert("Formulartyp", Json::object()), -1);
  EXPECT_EQ(*block.insert("CustomFormularPage", Json::object()), -2);
  EXPECT_EQ(*block.insert("CustomFormularElement", Json{{"visible", 1}}), -3);
  ASSERT_TRUE(block.update("CustomFormularPage", -2, Json{{"ident", 99}, {"page", 1}}));
  auto changes = std::move(block).finish();
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 4u);
  const Change& first = (*changes)[0];
  EXPECT_EQ(first.changeID, 1u);
  EXPECT_EQ(first.ident, std::nullopt);
  EXPECT_EQ(first.propertiesAsJSON, R"({"ident":-1})");
  const Change& update = (*changes)[3];
  EXPECT_EQ(update.changeID, 4u);
  EXPECT_EQ(update.changeClass, "Update");
  EXPECT_EQ(update.ident, -2);
  // The given ident is replaced by the record's.
  EXPECT_EQ(update.propertiesAsJSON, R"({"ident":-2,"page":1})");
  EXPECT_EQ(update.userKuerzel, "ABC");
  EXPECT_EQ(update.clientId, "client-7");
  EXPECT_EQ(update.time, kActor.time);
}

// Four refused inserts lie between -1 and the next accepted one, which must be -2; it would be -6
// if refusals used up numbers. Names are matched by case, and an empty name is refused too.
TEST(BlockBuilder, ARefusedClassLeavesTheCounterUnchanged) {
  BlockBuilder block(kActor);
  EXPECT_EQ(*block.insert("Formulartyp", Json::object()), -1);
  for (const char* refused : {"CustomFormular", "formulartyp", "Patient", ""}) {
    auto r = block.insert(refused, Json::object());
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(error_text(r.error()), "ClassNotAllowed(\"" + std::string(refused) + "\")");
    ASSERT_FALSE(block.update(refused, -1, Json::object()));
  }
  EXPECT_EQ(block.size(), 1u);
  EXPECT_EQ(*block.insert("EpaUploadVorlage", Json::object()), -2);
}

// Insert 2001 itself still succeeds; the limit shows only in finish(), whose error carries the
// full count.
TEST(BlockBuilder, CountLimitIs2000Entries) {
  for (std::size_t n : {std::size_t{2000}, std::size_t{2001}}) {
    BlockBuilder block(kActor);
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(block.insert("CustomFormularElement", Json::object()));
    auto changes = std::move(block).finish();
    if (n == 2000) {
      ASSERT_TRUE(changes);
      EXPECT_EQ(changes->size(), 2000u);
      EXPECT_EQ(changes->back().changeID, 2000u);
    } else {
      ASSERT_FALSE(changes);
      EXPECT_EQ(error_text(changes.error()), "TooManyChanges(2001)");
    }
  }
}

TEST(BlockBuilder, ReferencesMustFollowTheirInsert) {
  // An update of -5 when only -1..-4 exist is refused; after the fifth insert it passes.
  BlockBuilder early(kActor);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(early.insert("CustomFormularElement", Json::object()));
  ASSERT_TRUE(early.update("CustomFormularElement", -5, Json::object()));
  auto refused = std::move(early).finish();
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()), "ReferenceBeforeInsert(-5)");

  BlockBuilder late(kActor);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(late.insert("CustomFormularElement", Json::object()));
  ASSERT_TRUE(late.update("CustomFormularElement", -5, Json::object()));
  EXPECT_TRUE(std::move(late).finish());
}

// References are found at depth in the properties, in objects and inside arrays. The forward case
// is refused although -2 does get inserted, since its insert comes after the entry that names it.
TEST(BlockBuilder, AnInsertMayReferToItselfButNotToALaterInsert) {
  BlockBuilder self(kActor);
  ASSERT_TRUE(self.insert("CustomFormularElement",
                          Json{{"sameValueElement", {{"ident", -1}}}, {"list", Json::array({Json{{"ident", -1}}})}}));
  EXPECT_TRUE(std::move(self).finish());

  BlockBuilder forward(kActor);
  ASSERT_TRUE(forward.insert("CustomFormularElement", Json{{"next", {{"ident", -2}}}}));
  ASSERT_TRUE(forward.insert("CustomFormularElement", Json::object()));
  auto refused = std::move(forward).finish();
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()), "ReferenceBeforeInsert(-2)");

  // Positive idents name records that exist on the server and are never checked.
  BlockBuilder existing(kActor);
  ASSERT_TRUE(existing.update("Formulartyp", 4711, Json{{"page", {{"ident", 12}}}}));
  EXPECT_TRUE(std::move(existing).finish());
}

// Object keys are visited in sorted order, so a comes before b and the top-level ident after both,
// giving -2, -3, -4, -1. Left out are -5.0 (a float), 7 (positive) and "-6" (a string).
TEST(NegativeIdents, WalksDepthFirstAndCountsOnlyIntegers) {
  auto value = Json::parse(R"({"b":[{"ident":-3},{"x":{"ident":-4}}],"a":{"ident":-2},"ident":-1,
                               "f":{"ident":-5.0},"p":{"ident":7},"s":{"ident":"-6"}})");
  std::vector<std::int64_t> found;
  negative_idents::walk(value, found);
  EXPECT_EQ(found, (std::vector<std::int64_t>{-2, -3, -4, -1}));
}

TEST(BlockText, OneEntryWithoutIdentHasItsKeysInDeclarationOrder) {
  Change c;
  c.class_ = "EpaUploadVorlage";
  c.changeClass = "Insert";
  c.propertiesAsJSON = "{}";
  c.time = "t";
  c.changeID = 1;
  c.userKuerzel = "u";
  c.clientId = "c";
  // ident was left unset, so its key is missing from the text and not written as null. The
  // expected keys are not in alphabetical order, so output with sorted keys would fail here.
  EXPECT_EQ(block_text({c}),
            R"([{"class_":"EpaUploadVorlage","changeClass":"Insert","propertiesAsJSON":"{}","time":"t","changeID":1,)"
            R"("userKuerzel":"u","clientId":"c"}])");
}

// Covers the forms an error text can take here: a name alone, a name with a number, and a list
// whose entries may have named fields.
TEST(RenderErrorText, KindsAndData) {
  EXPECT_EQ(to_text(RenderError{render_error::MissingTitle{}}), "MissingTitle");
  EXPECT_EQ(to_text(RenderError{render_error::TooLarge{25165825}}), "TooLarge(25165825)");
  EXPECT_EQ(to_text(RenderError{render_error::BadPageNumber{-3}}), "BadPageNumber(-3)");
  EXPECT_EQ(to_text(RenderError{render_error::InvalidSpec{{invalid::EmptyKuerzel{}, invalid::EmptyBackground{1}}}}),
            "InvalidSpec([EmptyKuerzel, EmptyBackground { page: 1 }])");
}

} // namespace
} // namespace vireon::change
