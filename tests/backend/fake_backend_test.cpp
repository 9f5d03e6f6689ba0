/*
 * Drives the fake backend through the ordinary client, to show that other tests can rely on its
 * filtering, sorting, ranges, counts and access checks. The fixture starts a backend for each test
 * and signs a client in with a token which that backend issued. One test sends a raw request
 * instead, to leave out a header.
 */
#include <gtest/gtest.h>

#include "support.hpp"

namespace corvella::supabase {
namespace {

using corvella::testing::FakeBackend;
using namespace testing_support;

// The fake backend behaves like the real one where the client depends on it.
class FakeBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend is started before its address and a token are handed to the client.
    backend.start();
    client = SupabaseClient(backend.url(), backend.anon_key(), "http://web.invalid")
                 .with_access_token(backend.issue_token("u1", "u@x.test"));
  }
  FakeBackend backend;
  // SetUp assigns the client the tests use; this initialiser only lets the fixture be constructed
  // before that.
  SupabaseClient client{"", "", ""};
};

TEST_F(FakeBackendTest, WritesReadsAndCountsRows) {
  auto inserted = client.from("notes").insert<std::vector<Json>>(
      Json::array({Json{{"id", 1}, {"title", "b"}, {"org", "o1"}}, Json{{"id", 2}, {"title", "a"}, {"org", "o1"}},
                   Json{{"id", 3}, {"title", "c"}, {"org", "o2"}}}));
  ASSERT_TRUE(inserted) << describe(inserted.error());
  EXPECT_EQ(inserted->size(), 3u);

  auto page =
      client.from("notes").select("id, title").eq("org", "o1").order("title", true).execute<std::vector<Json>>();
  ASSERT_TRUE(page);
  // Both rows of o1 come back sorted by title, so id 2 ("a") precedes id 1 ("b"), and org is gone
  // because it was not selected.
  EXPECT_EQ(*page, (std::vector<Json>{Json{{"id", 2}, {"title", "a"}}, Json{{"id", 1}, {"title", "b"}}}));

  // The range is zero-based and includes both ends: ids sorted downwards are 3, 2, 1, so positions
  // 1 to 2 hold ids 2 and 1.
  auto ranged = client.from("notes").order("id", false).range(1, 2).execute<std::vector<Json>>();
  ASSERT_TRUE(ranged);
  ASSERT_EQ(ranged->size(), 2u);
  EXPECT_EQ((*ranged)[0]["id"], 2);

  auto changed = client.from("notes").eq("id", "3").update<std::vector<Json>>(Json{{"title", "C"}});
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->size(), 1u);
  EXPECT_EQ((*changed)[0]["title"], "C");
  // An update that matches no row is a success with an empty list, not an error.
  auto none_changed = client.from("notes").eq("id", "42").update<std::vector<Json>>(Json{{"title", "x"}});
  ASSERT_TRUE(none_changed);
  EXPECT_TRUE(none_changed->empty());

  auto one = client.from("notes").eq("id", "3").single().execute<Json>();
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)["title"], "C");
  // Two rows belong to o1, and single() demands exactly one.
  EXPECT_EQ(client.from("notes").eq("org", "o1").single().execute<Json>().error(), AppError::supabase("Query failed"));

  EXPECT_EQ(client.from("notes").in_("id", {"1", "2"}).delete_counted().value(), 2u);
  // Row 1 is already gone, so the count is 0 and the call still succeeds.
  EXPECT_EQ(client.from("notes").eq("id", "1").delete_counted().value(), 0u);
  EXPECT_EQ(backend.rows("notes").size(), 1u);
}

TEST_F(FakeBackendTest, RefusesWrongKeyTokenOrSchema) {
  const auto wrong_key = SupabaseClient(backend.url(), "other", "w").with_access_token(*client.access_token());
  EXPECT_EQ(wrong_key.from("notes").execute<Json>().error(), AppError::unauthorized());
  const auto unknown_token = client.with_access_token("forged");
  EXPECT_EQ(unknown_token.from("notes").execute<Json>().error(), AppError::unauthorized());

  // Built by hand because the client adds Accept-Profile to its own reads.
  HttpRequest request;
  request.url = backend.url() + "/rest/v1/notes";
  request.headers.set("apikey", backend.anon_key());
  request.headers.set("Authorization", "Bearer " + *client.access_token());
  auto response = http_perform(request); // no Accept-Profile
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 406);
}

TEST_F(FakeBackendTest, IssuedTokensCarryClaims) {
  const std::string token = backend.issue_token("u9", "n@x.test");
  const auto dot = token.find('.');
  // The claims are the middle part of the token, between the two dots. For "aa.bbb.c" the dots are
  // at 2 and 6, giving a length of 6 - 2 - 1 = 3.
  const auto payload = base64url_decode(token.substr(dot + 1, token.find('.', dot + 1) - dot - 1));
  ASSERT_TRUE(payload);
  const Json claims = parse_json(*payload).value();
  EXPECT_EQ(claims["sub"], "u9");
  EXPECT_EQ(claims["email"], "n@x.test");
  EXPECT_TRUE(claims["exp"].is_number_integer());
}

} // namespace
} // namespace corvella::supabase
