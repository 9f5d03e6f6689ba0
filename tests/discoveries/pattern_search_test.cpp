// The pattern search against the fake backend's public procedure: the request (public key only, the
// arguments in order, the match count), the answer texts and the failures.

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "discoveries/pattern_search.hpp"
#include "services/services_support.hpp"

namespace corvella::discoveries {
namespace {

using services_test::backend;

// Runs search_patterns() against a procedure registered on the fake backend and checks both
// directions of the exchange. The fixture answers with the rows in answer_, and the tests read the
// recorded requests to see the path, headers and raw body. Failures fall into two groups that
// callers have to tell apart: an HTTP error status still gives a ToolResult, with success false,
// while an unreadable answer, a failed connection or a bad argument gives an AppError.
constexpr const char* kPath = "/rest/v1/rpc/search_vireon_patterns";

// Gives each test its own rows to answer with, through a handler that is registered again for each
// test.
class PatternSearchTest : public services_test::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // The handler holds the fixture's this pointer and reads answer_ only when a request arrives,
    // so a test can set its rows after SetUp has run. Registering it in each SetUp replaces the
    // handler that points to the previous fixture.
    backend().public_rpc("search_vireon_patterns", [this](const Json& arguments, const httplib::Request&) {
      arguments_ = arguments;
      return testing::FakeAnswer{200, answer_.dump()};
    });
  }

  // Builds a new PatternService for each call, so no service is carried over from one search to
  // the next.
  AppResult<engine::ToolResult> search(const Json& input) const {
    return search_patterns(input, PatternService::from_environment());
  }

  // Starts as an empty array, which the search reports as no patterns found.
  Json answer_ = Json::array();
  Json arguments_;
};

TEST_F(PatternSearchTest, SendsThePublicKeyAloneAndTheArgumentsInOrder) {
  // Even with a person signed in, the procedure gets no person's token.
  ASSERT_TRUE(set_supabase_access_token(backend().issue_token("u-1", "u-1@example.test")));
  struct Case {
    Json input;
    std::string body;
  };
  // A missing limit becomes 5 and 50 is cut to 20, but 0 and -4 go out unchanged, as there is no
  // lower bound. 3.0 is not an integer in JSON terms and counts as missing, so 5 is sent. The
  // query keeps its spaces, an entity that is not a string is dropped, and the type is written
  // before the entity whatever the input order.
  const std::vector<Case> cases = {
      {Json{{"query", "lock"}}, R"({"p_query":"lock","p_match_count":5})"},
      {Json{{"query", "lock"}, {"limit", 50}}, R"({"p_query":"lock","p_match_count":20})"},
      {Json{{"query", "lock"}, {"limit", 3}}, R"({"p_query":"lock","p_match_count":3})"},
      {Json{{"query", "lock"}, {"limit", 0}}, R"({"p_query":"lock","p_match_count":0})"},
      {Json{{"query", "lock"}, {"limit", -4}}, R"({"p_query":"lock","p_match_count":-4})"},
      {Json{{"query", "lock"}, {"limit", 3.0}}, R"({"p_query":"lock","p_match_count":5})"},
      {Json{{"query", " lock "}, {"entity", "terminart"}, {"pattern_type", "sql"}},
       R"({"p_query":" lock ","p_match_count":5,"p_pattern_type":"sql","p_entity":"terminart"})"},
      {Json{{"query", "lock"}, {"entity", 4}}, R"({"p_query":"lock","p_match_count":5})"},
  };
  for (const auto& c : cases) {
    // Empties the record for each case, so the count of one request below belongs to this case
    // alone.
    backend().server().clear_requests();
    auto answer = search(c.input);
    ASSERT_TRUE(answer) << c.input.dump() << answer.error();
    const auto sent = backend().server().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, kPath);
    EXPECT_EQ(sent[0].header("apikey"), backend().anon_key());
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Content-Profile"), "api");
    EXPECT_EQ(sent[0].header("Authorization"), "");
    // Compares the raw text and not parsed JSON, because equal objects would hide a change in the
    // order of the arguments.
    EXPECT_EQ(sent[0].body, c.body) << c.input.dump();
  }
}

TEST_F(PatternSearchTest, AnswersEachRowAsANumberedSection) {
  // The first row has none of the known fields and shows the fallbacks: unnamed, unknown, general
  // and 0.00. In the second, 0.876 is rounded to 0.88. The third has the integer 1, printed as
  // 1.00, and an example that is the number 5, so its code block is left out.
  answer_ = parse_json(R"([{"id":1,"extra":"kept"},
    {"pattern_name":"lock_before_insert","pattern_type":"sql","entity":"terminart","description":"Lock first",
     "sql_example":"LOCK TABLE terminart IN EXCLUSIVE MODE;","similarity":0.876},
    {"pattern_name":"whole","similarity":1,"description":"Integer similarity","sql_example":5}])")
                .value();
  auto answer = search(Json{{"query", "lock"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer.value().success);
  EXPECT_EQ(answer.value().content,
            "Found 3 patterns for 'lock':\n\n"
            "### 1. unnamed [unknown:general] (similarity: 0.00)\n"
            "\n"
            "\n"
            "### 2. lock_before_insert [sql:terminart] (similarity: 0.88)\n"
            "Lock first\n"
            "\n"
            "```sql\n"
            "LOCK TABLE terminart IN EXCLUSIVE MODE;\n"
            "```\n"
            "\n"
            "### 3. whole [unknown:general] (similarity: 1.00)\n"
            "Integer similarity\n"
            "\n");
  // The data carries the rows as they were received, including the unknown `extra` field and the
  // number that the text left out.
  EXPECT_EQ(*answer.value().data, (Json{{"query", "lock"}, {"count", 3}, {"patterns", answer_}}));
}

TEST_F(PatternSearchTest, NoRowsAndFailures) {
  auto empty = search(Json{{"query", "nothing"}});
  ASSERT_TRUE(empty) << empty.error();
  // Finding nothing counts as a success, so the model gets a hint to try other words and not an
  // error.
  EXPECT_EQ(empty.value(), engine::ToolResult::succeeded("No patterns found for query: 'nothing'. Try different "
                                                         "keywords or check if patterns have been seeded."));

  // A backend without the procedure.
  backend().script(
      "POST", kPath,
      {{404, R"({"code":"PGRST202","message":"Could not find the function api.search_vireon_patterns"})"}});
  auto missing = search(Json{{"query", "lock"}});
  ASSERT_TRUE(missing) << missing.error();
  // The status goes into a failed tool result that the model can read; the backend's own message
  // is not repeated in it.
  EXPECT_EQ(missing.value(), (engine::ToolResult{false,
                                                 "Pattern search failed: 404 Not Found. Make sure the database "
                                                 "migration has been applied.",
                                                 std::nullopt}));

  backend().script("POST", kPath, {{200, "not json"}});
  auto unreadable = search(Json{{"query", "lock"}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Internal);
  EXPECT_TRUE(unreadable.error().text().starts_with("Invalid response from Supabase: ")) << unreadable.error();

  backend().script("POST", kPath, {{200, R"({"rows":[]})"}});
  auto not_a_list = search(Json{{"query", "lock"}});
  ASSERT_FALSE(not_a_list);
  // The JSON is valid here but has the wrong shape, and the error names the type that was found.
  EXPECT_EQ(not_a_list.error(),
            AppError::internal("Invalid response from Supabase: expected an array, found an object"));

  auto unreachable = search_patterns(Json{{"query", "lock"}}, PatternService{"http://127.0.0.1:9", "key"});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), AppError::Kind::Network);
  EXPECT_TRUE(unreachable.error().text().starts_with("Supabase request failed: ")) << unreachable.error();

  backend().server().clear_requests();
  // A query of the wrong type is treated like a missing one, and the empty record below shows that
  // it is refused before anything is sent.
  auto no_query = search(Json{{"query", 5}});
  ASSERT_FALSE(no_query);
  EXPECT_EQ(no_query.error(), AppError::validation("Missing 'query' parameter"));
  EXPECT_TRUE(backend().server().requests().empty());
}

} // namespace
} // namespace corvella::discoveries
