// The discovery operations against the fake backend, through the real sign-in path (the keychain holds
// the token the fake issued): what each sends, and the answer the model receives.

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "discoveries/discovery_operations.hpp"
#include "services/services_support.hpp"
#include "support/log_capture.hpp"
#include "util/encoding.hpp"

namespace corvella::discoveries {
namespace {

using services_test::backend;

// Builds a stored row with nine default keys. `extra` is merged last, so it can replace a default
// as well as add a key: {"usage_count", nullptr} turns the number given as `usage` into null.
// Optional columns such as tags are left out unless `extra` names them, so the reader meets absent
// keys, not nulls.
Json row(std::string id, std::string category, Json entity, std::string text, int usage, Json extra = Json::object()) {
  Json out = {{"id", std::move(id)},
              {"user_id", "u-1"},
              {"category", std::move(category)},
              {"entity", std::move(entity)},
              {"discovery", std::move(text)},
              {"verified", false},
              {"usage_count", usage},
              {"created_at", "2026-03-11T08:15:00+00:00"},
              {"last_used_at", "2026-03-11T08:15:00+00:00"}};
  out.update(extra);
  return out;
}

// The fixture empties the table before each test but does not sign in. Each test calls sign_in()
// itself, which lets some of them check the signed-out answers first.
class DiscoveryOperationsTest : public services_test::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    backend().set_max_rows(0);
    backend().set_rows("llm_discoveries", {});
    // What the table's column defaults give a new row.
    backend().on_insert("llm_discoveries", [](Json& row) {
      // The hook sets these five keys over whatever the request sent, and the fixed id is what the
      // recording tests expect back in the answer.
      row["id"] = "d-new";
      row["verified"] = false;
      row["usage_count"] = 0;
      row["created_at"] = "2026-03-11T10:00:00+00:00";
      row["last_used_at"] = "2026-03-11T10:00:00+00:00";
    });
  }
  // The insert hook is taken off before the base fixture is torn down, the reverse of the order in
  // SetUp, so it does not outlast the test that relied on it.
  void TearDown() override {
    backend().on_insert("llm_discoveries", nullptr);
    ServicesTest::TearDown();
  }

  // A failed ASSERT here leaves only this helper, not the calling test, which would then run on
  // signed out. Calling it again issues a new token and replaces `token_`, as the read failure
  // test does after revoking the first one.
  void sign_in() {
    token_ = backend().issue_token("u-1", "u-1@example.test");
    ASSERT_TRUE(set_supabase_access_token(token_));
  }

  // Returned by value, so a list held by a test stays as it was when the recorded requests are
  // cleared or more are sent.
  std::vector<testing::RecordedRequest> requests() const { return backend().server().requests(); }

  // The request's target with its query decoded, for reading.
  static std::string decoded_target(const testing::RecordedRequest& request) {
    // Decoding hides whether a ',' or '&' was escaped on the wire. Where that matters, a test must
    // also look at the raw target or at the parsed parameters.
    return request.path + "?" + percent_decode(request.query);
  }

  // Built anew on each call, so every operation looks up the sign-in as it stands at that moment.
  // A test can sign in between two calls and the second one sees it.
  DiscoveryOperations operations() const { return DiscoveryOperations(DiscoveryStore(signed_in_access())); }

  std::string token_;
};

// The rows are stored with usage counts 7, 9 and 1 and come back as 9, 7, 1. A null entity is
// shown as "general". Tags that are no text are dropped from the line, so {1, 2} still gives a
// "Tags:" line with nothing after it, while an empty related list gives no line at all.
TEST_F(DiscoveryOperationsTest, ListingReadsEveryDiscoveryMostUsedFirstWithItsDetailLines) {
  sign_in();
  backend().set_rows("llm_discoveries",
                     {row("d-1", "constraint", "terminart.kuerzel", "Maximum 10 characters", 7,
                          {{"severity", "P1"},
                           {"description", "Kürzel limit"},
                           {"sql_example", "SELECT 1"},
                           {"tags", {"terminart", 3, "kuerzel"}},
                           {"related", {"ressource.kuerzel"}}}),
                      row("d-2", "pattern", nullptr, "X", 9, {{"severity", "P0"}}),
                      row("d-3", "operation", "todo", "Two steps", 1, {{"tags", {1, 2}}, {"related", Json::array()}})});

  // Without a category, with one that is no text, and with "all": the same request and answer.
  for (const Json& input : {Json::object(), Json{{"category", 5}}, Json{{"category", "all"}}}) {
    // Cleared on each pass, so the check for exactly one request counts this input's request
    // alone.
    backend().server().clear_requests();
    auto answer = operations().list_discoveries(input);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer.value().success);
    EXPECT_EQ(answer.value().content,
              "Found 3 discoveries:\n\n"
              "d-2 [P0] [pattern] general: X\n"
              "d-1 [P1] [constraint] terminart.kuerzel: Maximum 10 characters\n"
              "   Description: Kürzel limit\n"
              "   SQL: SELECT 1\n"
              "   Tags: terminart, kuerzel\n"
              "   Related: ressource.kuerzel\n"
              "d-3 [operation] todo: Two steps\n"
              "   Tags: \n");
    ASSERT_TRUE(answer.value().data);
    const Json& data = *answer.value().data;
    EXPECT_EQ(data.at("count"), 3);
    ASSERT_EQ(data.at("discoveries").size(), 3u);
    // The stored row d-2 has ten keys, nine defaults and the severity. The data still carries all
    // twenty, since absent columns are written out as null.
    EXPECT_EQ(data.at("discoveries")[0].size(), 20u);
    EXPECT_TRUE(data.at("discoveries")[0].at("entity").is_null());

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    // Compared undecoded, which pins the escaping of '*' as %2A. The lack of a category parameter
    // shows that "all" is not sent as a filter value.
    EXPECT_EQ(sent[0].target, "/rest/v1/llm_discoveries?select=%2A&order=usage_count.desc");
    EXPECT_EQ(sent[0].header("apikey"), backend().anon_key());
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token_);
    // PostgREST takes the schema of a GET from Accept-Profile. A POST names it in Content-Profile
    // instead, as the recording test checks.
    EXPECT_EQ(sent[0].header("Accept-Profile"), "api");
  }
}

// The category goes into the filter as given, with no change of case and no check against the
// known names. "CONSTRAINT" therefore matches no stored "constraint", and the result is a success
// with its own text, not an error.
TEST_F(DiscoveryOperationsTest, ACategoryIsAskedForExactlyAndAnEmptyAnswerSaysNothingWasLearned) {
  sign_in();
  backend().set_rows("llm_discoveries", {row("d-1", "constraint", "terminart.kuerzel", "Maximum 10 characters", 7)});
  auto answer = operations().list_discoveries(Json{{"category", "CONSTRAINT"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(),
            engine::ToolResult::succeeded("No discoveries recorded yet. The system hasn't learned anything new."));
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(decoded_target(requests()[0]),
            "/rest/v1/llm_discoveries?select=*&category=eq.CONSTRAINT&order=usage_count.desc");

  // The stored spelling finds the row, so the empty answer above came from the capital letters and
  // not from the data.
  auto found = operations().list_discoveries(Json{{"category", "constraint"}});
  ASSERT_TRUE(found);
  EXPECT_EQ(found.value().content,
            "Found 1 discoveries:\n\nd-1 [constraint] terminart.kuerzel: Maximum 10 characters\n");
}

// Two different faults are tried: d-bad has an unknown category, and d-3 has its usage count of 1
// replaced by null. The number in the heading counts the rows that could be read, so three stored
// rows give "Found 1".
TEST_F(DiscoveryOperationsTest, ARowWrittenBadlyByAnyClientIsPassedOverAndTheRestAnswer) {
  sign_in();
  backend().set_rows("llm_discoveries", {row("d-1", "constraint", "a", "One", 3), row("d-bad", "hint", "b", "Two", 2),
                                         row("d-3", "pattern", "c", "Three", 1, {{"usage_count", nullptr}})});
  // The capture has to exist before the call, because the rows passed over are named in the log
  // and not in the text the model gets.
  test::LogCapture log;
  auto answer = operations().list_discoveries(Json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value().content, "Found 1 discoveries:\n\nd-1 [constraint] a: One\n");
  EXPECT_NE(log.text().find("passed over the row d-bad"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("passed over the row d-3"), std::string::npos) << log.text();
}

// The order of the steps matters: the signed-out case must come before the first sign_in(), and
// the revoked token has to be replaced before the scripted answers can be reached.
TEST_F(DiscoveryOperationsTest, ReadFailuresArePassedOnUnchanged) {
  // Nobody signed in: the client cannot be had, and no request is sent.
  auto signed_out = operations().list_discoveries(Json::object());
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), AppError::unauthorized());
  EXPECT_TRUE(requests().empty());

  sign_in();
  // The keychain still holds the token, so a request can be made and the refusal comes from the
  // backend. It ends in the same error as having no token at all.
  backend().revoke_token(token_); // the backend answers 401
  auto refused = operations().search_discoveries(Json{{"query", "terminart"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::unauthorized());

  backend().script("GET", "/rest/v1/llm_discoveries", {{500, R"({"message":"boom"})"}});
  sign_in();
  auto failed = operations().list_discoveries(Json::object());
  ASSERT_FALSE(failed);
  // The backend's "boom" is not repeated in a read error, whereas a failed insert does carry the
  // backend's message.
  EXPECT_EQ(failed.error(), AppError::supabase("Query failed"));

  // A key given twice breaks the answer itself, not one row.
  backend().script("GET", "/rest/v1/llm_discoveries", {{200, R"([{"id":"a","id":"b"}])"}});
  auto broken = operations().list_discoveries(Json::object());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), AppError::supabase("Invalid query response: error decoding response body"));
}

// The entity match ignores case, so "terminart" finds both "Terminart" and "terminart.kuerzel",
// while d-3 stays out despite the highest usage count. The request uses the trimmed query, but the
// text and the data repeat it with its spaces. Search results show tags and leave out the
// description.
TEST_F(DiscoveryOperationsTest, SearchingMatchesTheTrimmedQueryInTheEntityAndRepeatsTheQueryAsGiven) {
  sign_in();
  backend().set_rows("llm_discoveries",
                     {row("d-1", "constraint", "terminart.kuerzel", "Maximum 10 characters", 7,
                          {{"severity", "P1"}, {"tags", {"kuerzel"}}, {"description", "not shown in search"}}),
                      row("d-2", "pattern", "Terminart", "Use typ=0", 9), row("d-3", "pattern", "todo", "Other", 20)});
  auto answer = operations().search_discoveries(Json{{"query", "  terminart  "}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value().content,
            "Found 2 discoveries for '  terminart  ':\n\n"
            "d-2 [pattern] Terminart: Use typ=0\n"
            "d-1 [P1] [constraint] terminart.kuerzel: Maximum 10 characters\n"
            "   Tags: kuerzel\n");
  EXPECT_EQ(answer.value().data->at("query"), "  terminart  ");
  EXPECT_EQ(answer.value().data->at("count"), 2);
  ASSERT_EQ(requests().size(), 1u);
  // In a PostgREST ilike filter '*' stands for any run of characters, so the stars on both sides
  // make this a match anywhere in the entity.
  EXPECT_EQ(decoded_target(requests()[0]),
            "/rest/v1/llm_discoveries?select=*&entity=ilike.*terminart*&order=usage_count.desc");

  auto patterns = operations().search_discoveries(Json{{"query", "terminart"}, {"category", "pattern"}});
  ASSERT_TRUE(patterns);
  EXPECT_EQ(patterns.value().data->at("count"), 1);
  // Unlike the entity, the category is matched by exact case, so "Pattern" finds nothing. An
  // answer without hits carries no data, which callers must check before reading it.
  auto capitalised = operations().search_discoveries(Json{{"query", "terminart"}, {"category", "Pattern"}});
  ASSERT_TRUE(capitalised);
  EXPECT_EQ(capitalised.value().content,
            "No discoveries found for query: 'terminart'. Try different keywords or "
            "check if knowledge has been recorded.");
  EXPECT_FALSE(capitalised.value().data);
}

TEST_F(DiscoveryOperationsTest, SearchLimitsApplyAfterTheAnswer) {
  sign_in();
  std::vector<Json> rows;
  // All 60 rows match the query, with usage counts from 100 down to 41, so the limit alone decides
  // how many are kept.
  for (int i = 0; i < 60; ++i) rows.push_back(row("d-" + std::to_string(i), "pattern", "terminart", "fact", 100 - i));
  backend().set_rows("llm_discoveries", rows);
  struct Case {
    Json limit; // null: no "limit" member
    std::size_t kept;
  };
  // Without a limit 10 are kept, and 500 is cut to 50. A negative limit lifts the bound, so -1
  // keeps all 60, more than the cap allows. Only whole-number values count: 3.0 and "7" are
  // treated as if no limit had been given.
  for (const auto& c : std::vector<Case>{{nullptr, 10}, {500, 50}, {3, 3}, {-1, 60}, {3.0, 10}, {"7", 10}}) {
    Json input = {{"query", "terminart"}};
    if (!c.limit.is_null()) input["limit"] = c.limit;
    auto answer = operations().search_discoveries(input);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer.value().data) << c.limit.dump();
    EXPECT_EQ(answer.value().data->at("count"), c.kept) << c.limit.dump();
  }
  // Zero is a real limit, not a missing one. It drops every hit, and the answer is then the same
  // as for a query that matched nothing.
  auto none = operations().search_discoveries(Json{{"query", "terminart"}, {"limit", 0}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none.value(), engine::ToolResult::succeeded("No discoveries found for query: 'terminart'. Try different "
                                                        "keywords or check if knowledge has been recorded."));
}

TEST_F(DiscoveryOperationsTest, SearchQueriesAreCheckedBeforeAnyRequest) {
  sign_in();
  std::string two_byte_letters;
  // Each "ä" takes two bytes in UTF-8, so 60 of them make 120 bytes. The search must accept them,
  // because the limit of 100 counts characters.
  for (int i = 0; i < 60; ++i) two_byte_letters += "ä";
  struct Case {
    Json input;
    std::optional<AppError> error; // none: the search runs
  };
  // A query that is no text counts as missing, while one of blanks alone has its own error. The
  // length is measured after trimming: 100 letters between two spaces are 102 characters as given
  // and still pass, whereas 101 letters do not.
  const std::vector<Case> cases = {
      {Json::object(), AppError::validation("Missing 'query' parameter")},
      {Json{{"query", 42}}, AppError::validation("Missing 'query' parameter")},
      {Json{{"query", " \t\n "}}, AppError::validation("Search query cannot be empty")},
      {Json{{"query", std::string(101, 'a')}}, AppError::validation("Search query too long (max 100 characters)")},
      {Json{{"query", " " + std::string(100, 'a') + " "}}, std::nullopt},
      {Json{{"query", two_byte_letters}}, std::nullopt},
  };
  for (const auto& c : cases) {
    backend().server().clear_requests();
    auto answer = operations().search_discoveries(c.input);
    if (c.error) {
      ASSERT_FALSE(answer) << c.input.dump();
      EXPECT_EQ(answer.error(), *c.error);
      EXPECT_TRUE(requests().empty());
    } else {
      // The table is empty here, so a search that runs succeeds without hits. The single request
      // is the sign that the query got through the checks.
      ASSERT_TRUE(answer) << c.input.dump() << answer.error();
      EXPECT_EQ(requests().size(), 1u);
    }
  }
}

// The lookup takes two requests: the source row by its id, then the rows whose entity is in its
// related list. Names are put in double quotes, with a quote inside a name escaped by a backslash.
// d-4 has the entity "c" and the highest usage count, so it would come first if c"d were cut at
// its quote.
TEST_F(DiscoveryOperationsTest, RelatedDiscoveriesAreLookedUpByTheirEntitiesAsOneQuotedList) {
  sign_in();
  backend().set_rows(
      "llm_discoveries",
      {row("d-1", "correction", "terminart", "Source", 1, {{"related", {"a,b)", "c\"d", "terminart.farbe"}}}),
       row("d-2", "constraint", "a,b)", "Odd name", 5, {{"severity", "P0"}}),
       row("d-3", "pattern", "terminart.farbe", "Trailing comma", 8), row("d-4", "pattern", "c", "No", 9),
       row("d-5", "constraint", "c\"d", "Quoted", 2)});
  auto answer = operations().get_related(Json{{"id", "d-1"}});
  ASSERT_TRUE(answer) << answer.error();
  // The order is again by usage count, 8, 5, 2, and not the order of the related list. The
  // severity P0 of d-2 is not shown in this form.
  EXPECT_EQ(answer.value().content,
            "Discovery d-1 is related to 3 discoveries:\n\n"
            "d-3 [pattern] terminart.farbe: Trailing comma\n"
            "d-2 [constraint] a,b): Odd name\n"
            "d-5 [constraint] c\"d: Quoted\n");
  EXPECT_EQ(answer.value().data->at("source_id"), "d-1");
  EXPECT_EQ(answer.value().data->at("count"), 3);
  EXPECT_EQ(answer.value().data->at("related").size(), 3u);

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(decoded_target(sent[0]), "/rest/v1/llm_discoveries?select=*&id=eq.d-1");
  // The raw string needs the delimiter x, because the name a,b) followed by its closing quote
  // would end a plain raw string early.
  EXPECT_EQ(
      decoded_target(sent[1]),
      R"x(/rest/v1/llm_discoveries?select=*&entity=in.("a,b)","c\"d","terminart.farbe")&order=usage_count.desc)x");
  // One value per parameter: the list was not split by the ',' or ended by the ')' inside a name.
  EXPECT_EQ(sent[1].params.count("entity"), 1u);
}

// One entry that is no text makes the whole related list count as absent, so d-mixed is answered
// without looking up "terminart". Tags are treated differently: there the texts are kept and the
// rest dropped.
TEST_F(DiscoveryOperationsTest, RelatedLookupsThatNeedNoSecondRequestOrCannotBeMade) {
  sign_in();
  // The length 8 is passed for the name with the zero byte in it, three letters, the zero and four
  // letters. Without it the string would stop after "bad" and the refusal would not be tested.
  backend().set_rows("llm_discoveries",
                     {row("d-mixed", "pattern", "x", "Mixed", 1, {{"related", Json::array({"terminart", 3})}}),
                      row("d-none", "pattern", "x", "None", 1),
                      row("d-nul", "pattern", "x", "Nul", 1, {{"related", Json{std::string("bad\0name", 8)}}})});
  for (const char* id : {"d-mixed", "d-none"}) {
    backend().server().clear_requests();
    auto answer = operations().get_related(Json{{"id", id}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer.value(),
              engine::ToolResult::succeeded(std::string("Discovery ") + id + " has no related discoveries."));
    EXPECT_EQ(requests().size(), 1u);
  }

  backend().server().clear_requests();
  auto unquotable = operations().get_related(Json{{"id", "d-nul"}});
  ASSERT_FALSE(unquotable);
  // Only the kind of error is pinned. The name cannot be written into the quoted list, which shows
  // only after the source row has been read, hence one request and not two.
  EXPECT_EQ(unquotable.error().kind(), AppError::Kind::Validation);
  EXPECT_EQ(requests().size(), 1u); // only the source was read

  auto unknown = operations().get_related(Json{{"id", "nope"}});
  ASSERT_FALSE(unknown);
  // An id without a row is an error, unlike a row without related entries, which is a success.
  EXPECT_EQ(unknown.error(), AppError::supabase("Discovery nope not found"));

  auto missing = operations().get_related(Json{{"id", 7}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::validation("Missing 'id' parameter (UUID string)"));
}

// The body follows its own fixed key order, not that of the input: reasoning comes first here and
// last in the body. The user id is added from the sign-in, related_entities is sent as "related",
// the tag 3 and the phases that are no array are dropped, and the session and organization ids are
// not passed on.
TEST_F(DiscoveryOperationsTest, RecordingSendsTheInputKeysInOrderAndAnswersWithTheStoredId) {
  sign_in();
  const Json input = {{"reasoning", "Import failed"},
                      {"category", "constraint"},
                      {"discovery", "Maximum 10 characters"},
                      {"entity", "terminart.kuerzel"},
                      {"severity", "P1"},
                      {"tags", {"import", "kuerzel", 3}},
                      {"related_entities", {"ressource.kuerzel"}},
                      {"phases", "not an array"},
                      {"source_error", "value too long for type character varying(10)"},
                      {"session_id", "ignored"},
                      {"organization_id", "ignored"}};
  auto answer = operations().record_discovery(input);
  ASSERT_TRUE(answer) << answer.error();
  // The id comes from the row the backend returned, here set by the insert hook, since the request
  // carries none.
  EXPECT_EQ(answer.value().content, "Recorded discovery d-new: terminart.kuerzel - Maximum 10 characters");
  EXPECT_EQ(*answer.value().data, (Json{{"id", "d-new"},
                                        {"category", "constraint"},
                                        {"entity", "terminart.kuerzel"},
                                        {"discovery", "Maximum 10 characters"},
                                        {"sql_example", nullptr},
                                        {"severity", "P1"},
                                        {"tags", Json::array({"import", "kuerzel"})}}));

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/rest/v1/llm_discoveries");
  EXPECT_EQ(sent[0].header("apikey"), backend().anon_key());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token_);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Content-Profile"), "api");
  // This header makes PostgREST answer an insert with the stored row, and the new id is read from
  // that row.
  EXPECT_EQ(sent[0].header("Prefer"), "return=representation");
  // Compared as text, not as parsed JSON, so that a change in key order fails the test as well.
  EXPECT_EQ(sent[0].body, R"({"user_id":"u-1","category":"constraint","entity":"terminart.kuerzel",)"
                          R"("discovery":"Maximum 10 characters","severity":"P1","tags":["import","kuerzel"],)"
                          R"("related":["ressource.kuerzel"],"source_error":"value too long for type character )"
                          R"x(varying(10)","reasoning":"Import failed"})x");

  backend().server().clear_requests();
  // Optional values that were not given are left out of the body and not sent as null, which lets
  // the column defaults apply. The word "general" belongs to the message alone: neither the body
  // nor the data holds it as an entity.
  auto minimal = operations().record_discovery(Json{{"category", "pattern"}, {"discovery", "X"}});
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal.value().content, "Recorded discovery d-new: general - X");
  EXPECT_EQ(requests().at(0).body, R"({"user_id":"u-1","category":"pattern","discovery":"X"})");
  EXPECT_TRUE(minimal.value().data->at("entity").is_null());
  EXPECT_TRUE(minimal.value().data->at("tags").is_null());
}

// The checks run in a fixed order: sign-in, category present, discovery present, category known.
// An input with several faults reports the first of them.
TEST_F(DiscoveryOperationsTest, RecordingRefusesBadInputBeforeAnyRequest) {
  const std::string invalid = "Invalid category 'Pattern'. Must be: constraint, pattern, correction, operation";
  // Signed out: refused before any member is read.
  auto signed_out = operations().record_discovery(Json::object());
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), AppError::unauthorized());

  sign_in();
  struct Case {
    Json input;
    AppError error;
  };
  // The second case has an unknown category and no discovery, and the missing discovery is what
  // gets reported. With both present, "Pattern" is refused for its capital letter, although
  // listing and searching take any category text.
  const std::vector<Case> cases = {
      {Json{{"discovery", "X"}}, AppError::validation("Missing 'category' parameter")},
      {Json{{"category", "Pattern"}}, AppError::validation("Missing 'discovery' parameter")},
      {Json{{"category", "Pattern"}, {"discovery", "X"}}, AppError::validation(invalid)},
      {Json{{"category", "pattern"}, {"discovery", 5}}, AppError::validation("Missing 'discovery' parameter")},
  };
  for (const auto& c : cases) {
    auto answer = operations().record_discovery(c.input);
    ASSERT_FALSE(answer) << c.input.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  // The recorded requests are not cleared during this test, so this one check covers the
  // signed-out call and all the cases.
  EXPECT_TRUE(requests().empty());
}

// A duplicate counts as success, since the fact is already stored. Other failures become database
// errors with a common prefix, so even a 401 arrives as such an error and not as the plain
// unauthorized one that reads give.
TEST_F(DiscoveryOperationsTest, RecordingFailuresAreMappedAsTheModelIsTold) {
  sign_in();
  const Json input = {{"category", "pattern"}, {"discovery", "X"}};
  struct Case {
    // Each case sets exactly one of `content` and `error`, and the loop picks its checks by
    // whether `content` is there.
    testing::FakeAnswer answer;
    std::optional<std::string> content; // success true with this text
    std::optional<AppError> error;
  };
  // The second 409 has no code, so the message text is enough to recognise a duplicate; 23505 is
  // PostgreSQL's code for a unique violation. The last case has a success status but an empty
  // list, and without a stored row there is no id to report, so it is a failure.
  const std::vector<Case> cases = {
      {{409, R"({"code":"23505","message":"duplicate key value violates unique constraint \"llm_discoveries_key\""})"},
       "Discovery already recorded: general - X",
       std::nullopt},
      {{409, R"({"message":"violates unique constraint"})"}, "Discovery already recorded: general - X", std::nullopt},
      {{401, R"({"message":"JWT expired"})"},
       std::nullopt,
       AppError::database("Failed to record discovery: Unauthorized - please sign in")},
      {{500, R"({"message":"boom"})"},
       std::nullopt,
       AppError::database("Failed to record discovery: Supabase error: Insert failed: boom")},
      {{201, "[]"},
       std::nullopt,
       AppError::database("Failed to record discovery: Supabase error: Failed to create discovery")},
  };
  for (const auto& c : cases) {
    // Scripted anew on each pass, so every call meets the answer of its own case.
    backend().script("POST", "/rest/v1/llm_discoveries", {c.answer});
    auto answer = operations().record_discovery(input);
    if (c.content) {
      ASSERT_TRUE(answer) << c.answer.body << answer.error();
      EXPECT_EQ(answer.value(), engine::ToolResult::succeeded(*c.content));
    } else {
      ASSERT_FALSE(answer) << c.answer.body;
      EXPECT_EQ(answer.error(), *c.error);
    }
  }
}

} // namespace
} // namespace corvella::discoveries
