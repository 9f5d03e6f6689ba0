/*
 * Pins down how the knowledge records are read from JSON and written back, mostly through tables
 * of input text against the exact output or refusal message. A document may arrive as an object
 * with camelCase or snake_case spellings of some members, or as a positional array, and it is
 * written in a single fixed form. Readers return a result that holds either the value or an error,
 * so each test asserts success before it dereferences and failure before it looks at the message.
 * Written text is often compared as a whole string, which makes member order part of what is
 * checked. The tests share only the constant and the two small builders at the top, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "knowledge/knowledge_records.hpp"

namespace corvella::knowledge {
namespace {

using namespace std::chrono;

// The written form of a document given only id, title and content. tags, organizationId and
// sourceSessionId appear as null although unset, while unset members such as createdAt and
// fileSizeBytes are left out. The object and the positional tests both compare against this text.
const std::string kMinimalWritten =
    R"({"id":"a1","title":"T","content":"C","content_format":"markdown","tags":null,"isShared":false,)"
    R"("organizationId":null,"isOwner":false,"sourceSessionId":null,"isStale":false})";

// The object {"id":"a1","title":"T","content":"C"} with `extra` members added inside it.
std::string document_with(const std::string& extra) {
  // The comma is added only when there is something to follow it, so an empty extra still gives
  // valid JSON. Extra members come after the three fixed ones, which is how a case can repeat
  // title.
  return R"({"id":"a1","title":"T","content":"C")" + (extra.empty() ? "" : "," + extra) + "}";
}

SystemTime at(sys_days day, nanoseconds in_day) {
  // Counts from midnight UTC, so at(day, 9h) is 09:00Z. Taking nanoseconds lets hours,
  // milliseconds and single nanoseconds all convert without loss.
  return SystemTime(day) + in_day;
}

TEST(KnowledgeDocumentTest, MinimalObjectTakesTheDefaultsAndWritesTheAlwaysWrittenMembers) {
  auto read = KnowledgeDocument::read_text(document_with(""));
  // The streamed message is evaluated only when the assertion fails, so error() is not touched on
  // a successful result.
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->content_format, "markdown");
  EXPECT_FALSE(read->is_shared || read->is_owner || read->is_stale);
  // These four are empty alike after reading, yet only tags and organization_id reappear in the
  // written text, as null.
  EXPECT_FALSE(read->tags || read->organization_id || read->created_at || read->file_size_bytes);
  EXPECT_EQ(read->to_text(), kMinimalWritten);
  // The three readers agree.
  const std::string text = document_with("");
  EXPECT_EQ(*KnowledgeDocument::read(Json::parse(text)), *read);
  // The bytes are copied from the same text the other two readers get, so a difference can only
  // come from the reader.
  EXPECT_EQ(*KnowledgeDocument::read_bytes(std::vector<std::uint8_t>(text.begin(), text.end())), *read);
}

// Callers see these messages word for word, so the comparison is exact. Either order of created_at
// and createdAt names the camelCase spelling, and so does is_shared given twice, because both
// spellings count as one field.
TEST(KnowledgeDocumentTest, RefusalsNameTheFieldAsTheReaderWordsIt) {
  struct Case {
    std::string text;
    std::string message;
  };
  // In the positional rows the reported length fits the zero-based index of the first missing
  // position that has no default, not the number of elements given. Three elements are refused
  // with length 9, so indexes 3 to 8 may be absent; sixteen elements are refused at index 16, and
  // the positional test below shows that seventeen are enough. One element too many is reported by
  // the full count, 22.
  const std::vector<Case> cases = {
      {R"({"id":"a1","content":"C"})", "missing field `title`"},
      {R"({"content":"C"})", "missing field `id`"},
      {document_with(R"("content_format":null)"), "invalid type: null, expected a string"},
      {document_with(R"("created_at":"2024-01-01T00:00:00Z","createdAt":"2024-01-01T00:00:00Z")"),
       "duplicate field `createdAt`"},
      {document_with(R"("createdAt":"2024-01-01T00:00:00Z","created_at":"2024-01-01T00:00:00Z")"),
       "duplicate field `createdAt`"},
      {document_with(R"("isShared":true,"is_shared":false)"), "duplicate field `isShared`"},
      {document_with(R"("is_shared":true,"is_shared":false)"), "duplicate field `isShared`"},
      {document_with(R"("title":"again")"), "duplicate field `title`"},
      {document_with(R"("isOwner":null)"), "invalid type: null, expected a boolean"},
      {document_with(R"("fileSizeBytes":1.5)"), "invalid type: floating point `1.5`, expected i64"},
      {document_with(R"("fileSizeBytes":"12")"), "invalid type: string \"12\", expected i64"},
      {document_with(R"("tags":["a",1])"), "invalid type: integer `1`, expected a string"},
      {document_with(R"("createdAt":"2024-03-01T10:00:00")"), "input is not an RFC 3339 date and time with an offset"},
      {R"("a1")", "invalid type: string \"a1\", expected struct KnowledgeDocument"},
      {"null", "invalid type: null, expected struct KnowledgeDocument"},
      {R"(["a1","T","C","markdown",null,null,null,null,false,null,null,null,null,null,null,false])",
       "invalid length 16, expected struct KnowledgeDocument with 21 elements"},
      {R"(["a1","T","C"])", "invalid length 9, expected struct KnowledgeDocument with 21 elements"},
      {R"(["a1"])", "invalid length 1, expected struct KnowledgeDocument with 21 elements"},
      {R"(["a1","T","C","markdown",null,null,null,null,false,null,null,null,null,null,null,false,null,null,null,)"
       R"(null,false,1])",
       "invalid length 22, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto read = KnowledgeDocument::read_text(c.text);
    // Leaves the whole test at the first row that is wrongly accepted, since there would be no
    // error to read. The row's text is printed to tell which one it was.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
  // A parsed value holding both spellings is refused the same way, whatever order it keeps.
  auto parsed = KnowledgeDocument::read(Json::parse(document_with(R"("createdAt":null,"created_at":null)")));
  // Both members are null here, so the refusal rests on two spellings being present and not on
  // their values.
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "duplicate field `createdAt`");
}

// Mixes snake_case members, a timestamp with a space instead of T, and members the record does not
// know. Unknown members are skipped whatever they hold, including nested values, and key matching
// is case-sensitive: Content does not replace content.
TEST(KnowledgeDocumentTest, DatabaseStyleRowReadsAndIsWrittenInCamelCase) {
  auto read = KnowledgeDocument::read_text(document_with(
      R"("is_shared":true,"organization_id":"o1","created_at":"2024-03-01 10:00:00+01:00","versionId":"v",)"
      R"("version_number":3,"extra":{"nested":[1,{"x":null}]},"contentFormat":"html","Content":"no")"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->is_shared);
  EXPECT_EQ(read->organization_id, "o1");
  // 10:00 at offset +01:00 is 09:00 UTC; the offset itself is not kept, as the written createdAt
  // ending in Z shows.
  EXPECT_EQ(read->created_at, at(sys_days(2024y / March / 1), 9h));
  EXPECT_EQ(read->content_format, "markdown"); // "contentFormat" is no key of the record
  EXPECT_EQ(read->content, "C");
  // Parsing the output again makes these checks independent of member order, which other tests
  // cover by comparing text.
  const Json written = Json::parse(read->to_text());
  EXPECT_EQ(written["isShared"], true);
  EXPECT_EQ(written["organizationId"], "o1");
  EXPECT_EQ(written["createdAt"], "2024-03-01T09:00:00Z");
  // versionId was in the input, so its absence shows that unknown members are dropped and not
  // carried through to the output.
  EXPECT_FALSE(written.contains("is_shared") || written.contains("created_at") || written.contains("versionId"));
}

TEST(KnowledgeDocumentTest, TimestampsReadEveryOffsetFormAndWriteTheShortestFraction) {
  struct Case {
    std::string text;
    SystemTime moment;
    std::string written;
  };
  const auto day = sys_days(2024y / March / 1);
  // The separator may be T, t or a space, and the zone Z, UTC in either case, or an offset with a
  // space before it. Output is in UTC with no fraction or 3, 6 or 9 digits, the fewest that lose
  // nothing: .12 becomes .120 and one microsecond becomes .000001. In the last row 07:30 at -01:30
  // is 07:30 plus 1:30, so 09:00Z.
  const std::vector<Case> cases = {
      {"2024-03-01T09:00:00Z", at(day, 9h), "2024-03-01T09:00:00Z"},
      {"2024-03-01t10:00:00.12+01:00", at(day, 9h + 120ms), "2024-03-01T09:00:00.120Z"},
      {"2024-03-01 09:00:00.000001 UTC", at(day, 9h + 1us), "2024-03-01T09:00:00.000001Z"},
      {"2024-03-01T09:00:00.000000001utc", at(day, 9h + 1ns), "2024-03-01T09:00:00.000000001Z"},
      {"2024-03-01T07:30:00 -01:30", at(day, 9h), "2024-03-01T09:00:00Z"},
  };
  for (const auto& c : cases) {
    auto read = KnowledgeDocument::read(Json::parse(document_with(R"("updated_at":")" + c.text + R"(")")));
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    // The moment is checked apart from the written text, so a reading error that writing happens
    // to undo would still show.
    EXPECT_EQ(read->updated_at, c.moment) << c.text;
    EXPECT_EQ(read->to_json()["updatedAt"], c.written) << c.text;
  }
}

TEST(KnowledgeDocumentTest, OptionalMembersKeepAbsentNullAndEmptyApart) {
  auto read = KnowledgeDocument::read_text(
      document_with(R"("tags":null,"sharedWithUsers":[],"sharedWithRoles":["owner","member"],"fileSizeBytes":-1,)"
                    R"("content_format":"html","sourceSessionId":"s1","lastEditedAt":"2024-01-01T00:00:00.5Z")"));
  ASSERT_TRUE(read) << read.error().message;
  // Compares against a present but empty list; an unset optional would not be equal to it.
  EXPECT_EQ(read->shared_with_users, std::vector<std::string>{});
  EXPECT_EQ(read->shared_with_roles, (std::vector<ShareRole>{ShareRole::Owner, ShareRole::Member}));
  // The empty sharedWithUsers list is written as [], and tags given as null stays null. A negative
  // file size passes through unchanged, and the half second is padded to .500.
  EXPECT_EQ(read->to_text(),
            R"({"id":"a1","title":"T","content":"C","content_format":"html","tags":null,)"
            R"("sharedWithRoles":["owner","member"],"sharedWithUsers":[],"isShared":false,"organizationId":null,)"
            R"("lastEditedAt":"2024-01-01T00:00:00.500Z","isOwner":false,"sourceSessionId":"s1","fileSizeBytes":-1,)"
            R"("isStale":false})");
  // For sharedWithUsers null means unset, and an unset list is left out when written, unlike tags,
  // which is written as null.
  auto nulls = KnowledgeDocument::read_text(document_with(R"("sharedWithUsers":null,"is_owner":true)"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->shared_with_users);
  EXPECT_TRUE(nulls->is_owner);
  EXPECT_EQ(nulls->to_text().find("sharedWithUsers"), std::string::npos);
}

// An array fills the members by position, in the order of the 21-element example below. The first
// array stops after 17 elements, and the four that are missing take their defaults, so the result
// matches the minimal object.
TEST(KnowledgeDocumentTest, PositionalFormFillsMembersInOrder) {
  auto read = KnowledgeDocument::read_text(
      R"(["a1","T","C","markdown",null,null,null,null,false,null,null,null,null,null,null,false,null])");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->to_text(), kMinimalWritten);
  auto full = KnowledgeDocument::read(
      Json::parse(R"(["a1","T","C","html","p",["t"],["admin"],["u"],true,"o","2024-01-01T00:00:00Z",null,null,"me",)"
                  R"("me@x",true,"s","f","pdf",7,true])"));
  ASSERT_TRUE(full) << full.error().message;
  // The 7 sits at index 19 of 21. Checking members near the end catches a slip by one position
  // earlier in the array.
  EXPECT_EQ(full->file_size_bytes, 7);
  EXPECT_TRUE(full->is_stale && full->is_owner && full->is_shared);
  EXPECT_EQ(full->shared_with_roles, std::vector<ShareRole>{ShareRole::Admin});
  // Index 3 is null, which is refused as a type error when content_format is null in an object.
  // The message expected here is still the one about length, so a surplus element in a parsed
  // array must be reported ahead of that null.
  auto too_long = KnowledgeDocument::read(
      Json::array({"a",     "b",     "c",     nullptr, nullptr, nullptr, nullptr, nullptr, false,   nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, false,   nullptr, nullptr, nullptr, nullptr, false,   1}));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "invalid length 22, expected fewer elements in array");
}

// A list is all or nothing: one bad element refuses the list with that element's own message, even
// when the elements before it are good.
TEST(KnowledgeDocumentTest, ListReadsInOrderAndFailsWhole) {
  auto list = KnowledgeDocument::read_list_text("[" + document_with("") + R"(,{"id":"b","title":"","content":""}])");
  ASSERT_TRUE(list);
  // Must stop the test on a wrong size, because the next line indexes the second element.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].id, "b");
  auto failed = KnowledgeDocument::read_list_text("[" + document_with("") + R"(,{"id":"b"}])");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "missing field `title`");
  // The same member twice inside an element has to be noticed by the list reader as well, not only
  // by the single-document reader.
  auto repeated = KnowledgeDocument::read_list_text("[" + document_with(R"("isStale":true,"isStale":false)") + "]");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message, "duplicate field `isStale`");
  EXPECT_FALSE(KnowledgeDocument::read_list_text("{}"));
}

// Role names match exactly, so Owner with a capital is unknown. A role may also come as an object
// with the name as key and null as value, but it is written as a plain string.
TEST(ShareRoleTest, ReadsExactTextsAndTheUnitObjectForm) {
  struct Case {
    std::string text;
    std::optional<ShareRole> role;
    std::string message;
  };
  // Rows with a role expect success and leave the message empty; rows without one expect the
  // refusal text.
  const std::vector<Case> cases = {
      {R"("owner")", ShareRole::Owner, ""},
      {R"("admin")", ShareRole::Admin, ""},
      {R"({"member":null})", ShareRole::Member, ""},
      {R"("Owner")", std::nullopt, "unknown variant `Owner`, expected one of `owner`, `admin`, `member`"},
      {R"("viewer")", std::nullopt, "unknown variant `viewer`, expected one of `owner`, `admin`, `member`"},
      {"5", std::nullopt, "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto read = read_share_role_text(c.text);
    if (c.role) {
      ASSERT_TRUE(read) << c.text;
      EXPECT_EQ(*read, *c.role);
      // A row that starts with a quote is already in written form and must come back unchanged.
      // The one other accepted row is the object form of member, hence the fixed alternative.
      EXPECT_EQ(to_json_text(write_share_role(*read)), c.text.front() == '"' ? c.text : R"("member")");
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message, c.message);
    }
  }
  auto roles = read_share_roles_text(R"(["owner","member"])");
  ASSERT_TRUE(roles);
  EXPECT_EQ(to_json_text(write_share_roles(*roles)), R"(["owner","member"])");
  EXPECT_EQ(to_json_text(write_share_roles({})), "[]");
  EXPECT_FALSE(read_share_roles_text(R"(["owner","boss"])"));
  // The star unwraps the read result, leaving an optional list; null must read successfully and
  // give an empty optional.
  EXPECT_FALSE(*read_optional_share_roles(Json()));
}

// An element may be an object or a positional array, and one list can mix them. The unknown name
// member is skipped and does not return when the user is written.
TEST(ShareableUserTest, ReadsListsSkippingUnknownMembers) {
  const std::string text = R"([{"userId":"u1","email":"a@x","role":"member","name":"A"},["u2","b@x","owner"]])";
  auto users = ShareableUser::read_list_bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
  ASSERT_TRUE(users) << users.error().message;
  EXPECT_EQ(*users, (std::vector<ShareableUser>{{"u1", "a@x", ShareRole::Member}, {"u2", "b@x", ShareRole::Owner}}));
  EXPECT_EQ(to_json_text((*users)[0].to_json()), R"({"userId":"u1","email":"a@x","role":"member"})");
  // Each list has a single flaw: a capitalised role, an unknown role, and a missing email.
  for (const std::string bad :
       {R"([{"userId":"u","email":"e","role":"Owner"}])", R"([{"userId":"u","email":"e","role":"viewer"}])",
        R"([{"userId":"u","role":"admin"}])"}) {
    EXPECT_FALSE(ShareableUser::read_list_bytes(std::vector<std::uint8_t>(bad.begin(), bad.end()))) << bad;
  }
}

// Unlike a document's unset timestamps, an absent nextCursor or total is written as null. has_more
// is not accepted for hasMore, although documents inside the page may still use snake_case such as
// is_stale.
TEST(ListDocumentsResponseTest, PageReadsAndWritesWithItsCursor) {
  struct Case {
    std::string text;
    std::string outcome; // the page written back, or the reader's message
  };
  const std::vector<Case> cases = {
      {R"({"documents":[],"hasMore":false})", R"({"documents":[],"hasMore":false,"nextCursor":null,"total":null})"},
      {R"({"documents":[],"hasMore":true,"nextCursor":null,"total":-1})",
       R"({"documents":[],"hasMore":true,"nextCursor":null,"total":-1})"},
      {R"({"documents":[],"hasMore":true,"nextCursor":{"before":"t","beforeId":"i","x":1},"total":3})",
       R"({"documents":[],"hasMore":true,"nextCursor":{"before":"t","beforeId":"i"},"total":3})"},
      {R"({"documents":[{"id":"a","title":"t","content":"c","is_stale":true}],"hasMore":false})",
       R"({"documents":[{"id":"a","title":"t","content":"c","content_format":"markdown","tags":null,)"
       R"("isShared":false,"organizationId":null,"isOwner":false,"sourceSessionId":null,"isStale":true}],)"
       R"("hasMore":false,"nextCursor":null,"total":null})"},
      {R"({"documents":[],"hasMore":true,"nextCursor":{"before":"t"}})", "missing field `beforeId`"},
      {R"({"documents":[],"has_more":false})", "missing field `hasMore`"},
      {R"({"documents":[],"hasMore":false,"total":12.0})", "invalid type: floating point `12.0`, expected i64"},
      {R"({"documents":[],"hasMore":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"documents":[],"hasMore":false,"nextCursor":"c"})",
       "invalid type: string \"c\", expected struct DocumentCursor"},
      {R"({"documents":[],"hasMore":false,"hasMore":true})", "duplicate field `hasMore`"},
      {R"({"documents":[{"id":"a","title":"t","content":"c","isOwner":true,"is_owner":true}],"hasMore":false})",
       "duplicate field `isOwner`"},
  };
  for (const auto& c : cases) {
    auto read = ListDocumentsResponse::read_text(c.text);
    // Success and refusal are folded into one string, so a single table holds both. A page that is
    // wrongly accepted shows up as JSON where a message was expected.
    const std::string outcome = read ? to_json_text(read->to_json()) : read.error().message;
    EXPECT_EQ(outcome, c.outcome) << c.text;
  }
  auto cursor = read_optional_cursor_text(R"({"before":"t","beforeId":"i"})");
  // Two layers are checked in order: the read succeeded, and the optional inside it holds a
  // cursor. For null the first holds and the second does not.
  ASSERT_TRUE(cursor && *cursor);
  EXPECT_EQ((*cursor)->before_id, "i");
  EXPECT_FALSE(*read_optional_cursor_text("null"));
}

// These records are only written here, and their keys are snake_case, unlike those of the
// document. Unset parts are written as explicit null, so an empty AuthState still shows its three
// keys.
TEST(SideRecordsTest, WrittenRecordsKeepTheirFieldOrderAndNesting) {
  const auto created = at(sys_days(2024y / January / 2), 3h + 250ms);
  const Organization org{"o1", "Org", "org", created};
  const KnowledgeUser user{"u1", "a@x", std::nullopt};
  struct Case {
    std::string written;
    std::string expected;
  };
  // The similarity 0.5 has an exact binary form, so it prints without stray digits. JSON has no
  // NaN, so that similarity must come out as null and leave the rest of the record valid.
  const std::vector<Case> cases = {
      {to_json_text(OrganizationWithRole{org, UserRole::Contributor}.to_json()),
       R"({"organization":{"id":"o1","name":"Org","slug":"org","created_at":"2024-01-02T03:00:00.250Z"},)"
       R"("role":"contributor"})"},
      {to_json_text(AuthState{}.to_json()), R"({"session":null,"current_org":null,"role":null})"},
      {to_json_text(AuthState{AuthSession{"at", "rt", created, user}, org, UserRole::Owner}.to_json()),
       R"({"session":{"access_token":"at","refresh_token":"rt","expires_at":"2024-01-02T03:00:00.250Z",)"
       R"("user":{"id":"u1","email":"a@x","display_name":null}},"current_org":{"id":"o1","name":"Org","slug":"org",)"
       R"("created_at":"2024-01-02T03:00:00.250Z"},"role":"owner"})"},
      {to_json_text(SearchResult{"s", "T", "C", {"a"}, 0.5f, true, created}.to_json()),
       R"({"id":"s","title":"T","content":"C","tags":["a"],"similarity":0.5,"is_stale":true,)"
       R"("created_at":"2024-01-02T03:00:00.250Z"})"},
      {to_json_text(SearchResult{"s", "T", "C", {}, std::numeric_limits<float>::quiet_NaN(), false, created}.to_json()),
       R"({"id":"s","title":"T","content":"C","tags":[],"similarity":null,"is_stale":false,)"
       R"("created_at":"2024-01-02T03:00:00.250Z"})"},
      {to_json_text(KnowledgeEntry{"e", "o1", "T", "C", {}, std::nullopt, "u1", created, created, false}.to_json()),
       R"({"id":"e","organization_id":"o1","title":"T","content":"C","tags":[],"source_session_id":null,)"
       R"("created_by":"u1","created_at":"2024-01-02T03:00:00.250Z","updated_at":"2024-01-02T03:00:00.250Z",)"
       R"("is_stale":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
  // The name from this function is capitalised, while the same role is written in lower case in
  // JSON; the two are not interchangeable.
  EXPECT_EQ(user_role_name(UserRole::Contributor), "Contributor");
  EXPECT_EQ(default_content_format(), "markdown");
}

} // namespace
} // namespace corvella::knowledge
