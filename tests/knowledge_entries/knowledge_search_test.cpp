// The semantic search against the fake backend and the fake embeddings API: the procedure's
// parameters, which failure comes first, hits answered whole and in the backend's order, and the
// fake's own matching over stored vectors.

#include <gtest/gtest.h>

#include "entries_support.hpp"
#include "knowledge/knowledge_search.hpp"
#include "support/log_capture.hpp"

namespace corvella::knowledge_test {
namespace {

using services_test::answer_of;
using services_test::error_of;
using services_test::text_of;
using testing::FakeAnswer;

// Both the scripted answers and the lookup of recorded requests use this path with POST, so a
// change here moves both together.
const std::string kSearchPath = "/rest/v1/rpc/kb_search";

// Builds one result row as the backend would send it. The time carries an offset of +01:00 and a
// fraction ending in zero, so a test can see it rewritten in UTC: 10:00:00.120+01:00 becomes
// 09:00:00.120Z. The similarity is a Json value, so the caller decides the exact number that goes
// on the wire.
Json hit(const std::string& id, Json similarity) {
  return Json{{"id", id},
              {"title", "T " + id},
              {"content", "C " + id},
              {"tags", {"a"}},
              {"similarity", similarity},
              {"is_stale", false},
              {"created_at", "2026-03-01T10:00:00.120+01:00"}};
}

class KnowledgeSearch : public EntriesTest {
 protected:
  // Picks the search procedure's requests out of the recorded traffic, so other backend calls do
  // not disturb the count.
  std::vector<std::string> search_bodies() {
    std::vector<std::string> bodies;
    for (const auto& request : sent_to("POST", kSearchPath)) bodies.push_back(request.body);
    return bodies;
  }
};

// Each case pairs the arguments with the start of the body they must produce. The default
// threshold is 0.7 held as a float and widened to a double, hence 0.699999988079071, while 0.5 is
// exact in both. A null limit or threshold counts as absent, but a limit of 0 is a given value and
// goes out as 0. Tags are accepted and leave no trace in the body.
TEST_F(KnowledgeSearch, SendsTheVectorWithTheDefaultsOrTheGivenLimitAndThreshold) {
  sign_in_with_organization();
  const std::vector<std::pair<Json, std::string>> cases{
      {Json{{"query", "Blutdruck"}}, R"("p_match_count":10,"p_match_threshold":0.699999988079071)"},
      {Json{{"query", "Blutdruck"}, {"limit", nullptr}, {"threshold", nullptr}},
       R"("p_match_count":10,"p_match_threshold":0.699999988079071)"},
      {Json{{"query", "Blutdruck"}, {"limit", 3}, {"threshold", 0.5}}, R"("p_match_count":3,"p_match_threshold":0.5)"},
      {Json{{"query", "Blutdruck"}, {"tags", {"x", "y"}}},
       R"("p_match_count":10,"p_match_threshold":0.699999988079071)"},
      {Json{{"query", "Blutdruck"}, {"limit", 0}}, R"("p_match_count":0,"p_match_threshold":0.699999988079071)"},
  };
  for (const auto& [args, counts] : cases) {
    SCOPED_TRACE(args.dump());
    // Cleared for each case, since the check below expects exactly one recorded search.
    backend().server().clear_requests();
    EXPECT_EQ(text_of(search(args)), "[]");
    // The fake embeddings API answers {length, texts seen before}: the vector differs per call.
    const auto bodies = search_bodies();
    // Must stop the case on a mismatch, because the next lines index the first body.
    ASSERT_EQ(bodies.size(), 1u);
    // The vector is cut from the body itself, as its second number changes with each call. The
    // comparison after it therefore checks the other fields and their order, and would fail on an
    // extra one.
    const std::string vector = bodies[0].substr(bodies[0].find("\"p_query_embedding\""));
    EXPECT_EQ(bodies[0], "{" + counts + R"(,"p_organization_id":"org-1",)" + vector);
    // "Blutdruck" has nine characters, which gives the leading 9.0.
    EXPECT_TRUE(vector.starts_with(R"("p_query_embedding":[9.0,)")) << vector;
  }
  // A negative limit goes out as it is; the fake refuses it as the database would.
  backend().server().clear_requests();
  EXPECT_FALSE(search({{"query", "Blutdruck"}, {"limit", -2}}));
  EXPECT_TRUE(search_bodies().at(0).starts_with(R"({"p_match_count":-2,)"));
}

// Starts with all three conditions unmet and mends one at a time, so each answer names the first
// one still missing. Changing the order of the checks would change one of these errors.
TEST_F(KnowledgeSearch, FailsInTheOrderSignInKeyOrganisationWithoutCallingTheEmbeddingsService) {
  ASSERT_TRUE(delete_credential(knowledge::kOpenAiKeyCredential));
  EXPECT_EQ(answer_of(search({{"query", "q"}})), error_of(AppError::unauthorized()));
  store_program_sign_in("u-1");
  EXPECT_EQ(answer_of(search({{"query", "q"}})), error_of(AppError::config("OpenAI API key not configured")));
  ASSERT_TRUE(set_credential(knowledge::kOpenAiKeyCredential, kEmbeddingsKey));
  EXPECT_EQ(answer_of(search({{"query", "q"}})), error_of(AppError::validation("No organization selected")));
  // Checked after the three refusals and before the organisation is selected: neither the
  // embeddings API nor the search procedure has been reached yet.
  EXPECT_TRUE(api_.inputs().empty());
  EXPECT_TRUE(search_bodies().empty());
  select_organization();
  EXPECT_TRUE(search({{"query", ""}}));
  // The recorder holds one call with one text, which belongs to the successful search just above.
  EXPECT_EQ(api_.inputs(), (std::vector<std::vector<std::string>>{{""}}));
}

// One argument is wrong in each case: a fractional limit, tags that are no list, a tag that is no
// string, a limit of 3000000000 that exceeds the signed 32-bit maximum of 2147483647, a threshold
// given as text, and a missing query.
TEST_F(KnowledgeSearch, TheBridgeRefusesMistypedArgumentsBeforeAnyCall) {
  sign_in_with_organization();
  for (const Json& args : {Json{{"query", "q"}, {"limit", 2.5}}, Json{{"query", "q"}, {"tags", "a"}},
                           Json{{"query", "q"}, {"tags", {1}}}, Json{{"query", "q"}, {"limit", 3000000000LL}},
                           Json{{"query", "q"}, {"threshold", "hoch"}}, Json{{"limit", 3}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(search(args));
  }
  EXPECT_TRUE(api_.inputs().empty());
  // Looks at the whole recorded traffic and not just the search path, so a stray backend call of
  // another kind would fail here too.
  EXPECT_TRUE(sent().empty());
}

// The similarities 0.5, 0.87654321 and 0.75 are deliberately unsorted, so sorting on our side
// would show. The middle one also shows the narrowing to a float: it comes back as 0.8765432.
TEST_F(KnowledgeSearch, KeepsTheBackendsOrderAndWritesEachHitInFull) {
  sign_in_with_organization();
  backend().script("POST", kSearchPath,
                   {FakeAnswer{200, Json::array({hit("h-1", 0.5), hit("h-2", 0.87654321), hit("h-3", 0.75)}).dump()}});
  test::LogCapture log;
  const auto answer = search({{"query", "Vertrauliche Frage"}});
  EXPECT_EQ(text_of(answer),
            R"([{"id":"h-1","title":"T h-1","content":"C h-1","tags":["a"],"similarity":0.5,"is_stale":false,)"
            R"("created_at":"2026-03-01T09:00:00.120Z"},)"
            R"({"id":"h-2","title":"T h-2","content":"C h-2","tags":["a"],"similarity":0.8765432,"is_stale":false,)"
            R"("created_at":"2026-03-01T09:00:00.120Z"},)"
            R"({"id":"h-3","title":"T h-3","content":"C h-3","tags":["a"],"similarity":0.75,"is_stale":false,)"
            R"("created_at":"2026-03-01T09:00:00.120Z"}])");
  // The log line gives the length of the query, here 12 + 1 + 5 = 18 characters, and the number of
  // hits. The next check makes sure the words themselves stay out.
  EXPECT_NE(log.text().find("Search for a text of 18 characters returned 3 results"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("Vertrauliche"), std::string::npos);
}

// In the first two cases a good hit stands before the bad one, so returning the readable part of
// the list would be caught. Undecodable bodies share one error, whereas a non-success status
// passes on the backend's own message.
TEST_F(KnowledgeSearch, ANonSuccessOrOneMalformedHitFailsTheWholeList) {
  sign_in_with_organization();
  const AppError undecodable = AppError::supabase("Invalid RPC response: error decoding response body");
  Json null_tags = hit("h-2", 0.8);
  null_tags["tags"] = nullptr;
  Json no_similarity = hit("h-2", 0.8);
  no_similarity.erase("similarity");
  Json null_stale = hit("h-2", 0.8);
  null_stale["is_stale"] = nullptr;
  const std::vector<std::pair<FakeAnswer, AppError>> cases{
      {FakeAnswer{200, Json::array({hit("h-1", 0.9), null_tags}).dump()}, undecodable},
      {FakeAnswer{200, Json::array({hit("h-1", 0.9), no_similarity}).dump()}, undecodable},
      {FakeAnswer{200, Json::array({null_stale}).dump()}, undecodable},
      {FakeAnswer{200, ""}, undecodable},
      {FakeAnswer{200, "{}"}, undecodable},
      {FakeAnswer{500, R"({"message":"statement timeout"})"}, AppError::supabase("statement timeout")},
      {FakeAnswer{403, R"({"message":"permission denied"})"}, AppError::supabase("permission denied")},
  };
  for (const auto& [scripted, error] : cases) {
    SCOPED_TRACE(scripted.body);
    // Scripts the answer for the one search that follows in this pass.
    backend().script("POST", kSearchPath, {scripted});
    EXPECT_EQ(answer_of(search({{"query", "q"}})), error_of(error));
  }
}

// The fake's procedure: one organisation's stored vectors by cosine similarity, the threshold and the
// count honoured, highest first; rows without a vector are not found.
TEST_F(KnowledgeSearch, FindsTheClosestStoredEntriesOfTheSelectedOrganisation) {
  sign_in_with_organization();
  // "other-org" belongs to org-2 and gets the very direction of the first query, so it would lead
  // the list if the organisation were ignored. "no-vector" has a row but no stored embedding.
  backend().set_rows("kb_entry_versions", {entry_row("near"), entry_row("far"), entry_row("closest"),
                                           entry_row("other-org", "org-2"), entry_row("no-vector")});
  // Against {9, 0} the cosines are about 0.9999 for "closest", 0.994 for "near" and 0 for "far",
  // which the default threshold cuts. Against {9, 1} "near" scores 1, "closest" 0.995 and "far"
  // 0.11. All three pass a threshold of 0.0 there, so it is the limit of 1 that leaves "near"
  // alone.
  backend().store_embedding("near", {9.0f, 1.0f});
  backend().store_embedding("far", {0.0f, 1.0f});
  backend().store_embedding("closest", {9.0f, 0.1f});
  backend().store_embedding("other-org", {9.0f, 0.0f});
  const auto ids = [](const commands::CommandAnswer& answer) {
    std::vector<std::string> out;
    for (const auto& element : answer_of(answer)) out.push_back(element.at("id").get<std::string>());
    return out;
  };
  // The fake embeddings API embeds "Blutdruck" as {9, calls so far}: {9, 0} first.
  EXPECT_EQ(ids(search({{"query", "Blutdruck"}})), (std::vector<std::string>{"closest", "near"}));
  // Then {9, 1}, which is "near" itself, and {9, 2}.
  EXPECT_EQ(ids(search({{"query", "Blutdruck"}, {"limit", 1}, {"threshold", 0.0}})),
            (std::vector<std::string>{"near"}));
  // Against {9, 2} the cosines are about 0.994 for "near", 0.979 for "closest" and 0.217 for
  // "far", so the order of the first two is now reversed. The searches in this test depend on
  // their sequence, because each call moves the query vector.
  EXPECT_EQ(ids(search({{"query", "Blutdruck"}, {"limit", 10}, {"threshold", -1.0}})),
            (std::vector<std::string>{"near", "closest", "far"}));
}

} // namespace
} // namespace corvella::knowledge_test
