// The default organisation read through the real command and keychain access, against the fake
// backend; and the organisation records.

#include <gtest/gtest.h>

#include "commands/organization_commands.hpp"
#include "config/credentials.hpp"
#include "services_support.hpp"

namespace corvella::services_test {
namespace {

class DefaultOrganization : public ServicesTest {
 protected:
  void sign_in(const std::string& user_id) {
    ASSERT_TRUE(set_supabase_access_token(backend().issue_token(user_id, user_id + "@example.test")));
  }
  std::size_t profile_requests() const {
    std::size_t count = 0;
    for (const auto& request : backend().server().requests()) count += request.path == "/rest/v1/profiles";
    return count;
  }
};

TEST_F(DefaultOrganization, SignedOutAnswersUnauthorizedWithoutAnyRequest) {
  const auto answer = run("get_default_organization_id");
  ASSERT_FALSE(answer);
  const auto body = parse_json(answer.error().value.get<std::string>());
  ASSERT_TRUE(body);
  EXPECT_EQ(body.value()["code"], "UNAUTHORIZED");
  EXPECT_EQ(body.value()["message"], "Unauthorized - please sign in");
  EXPECT_EQ(profile_requests(), 0u);
}

TEST_F(DefaultOrganization, AnswersTheStoredColumn) {
  struct Case {
    const char* name;
    const char* rows; // the profiles table, as JSON
    Json expected;
  };
  const std::vector<Case> cases{
      {"id as stored", R"([{"id":"u-1","default_organization_id":"not-a-uuid \"x\""}])", "not-a-uuid \"x\""},
      {"null column", R"([{"id":"u-1","default_organization_id":null}])", nullptr},
      {"missing column", R"([{"id":"u-1"}])", nullptr},
      {"no profile row", R"([{"id":"someone-else","default_organization_id":"o-9"}])", nullptr},
      {"two rows", R"([{"id":"u-1","default_organization_id":"a"},{"id":"u-1","default_organization_id":"b"}])",
       nullptr},
  };
  sign_in("u-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend().set_rows("profiles", parse_json(c.rows).value().get<std::vector<Json>>());
    backend().server().clear_requests();
    const auto answer = run("get_default_organization_id");
    ASSERT_TRUE(answer) << answer.error().value.dump();
    EXPECT_EQ(answer.value().dump(), c.expected.dump());
    const auto requests = backend().server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/rest/v1/profiles");
    EXPECT_EQ(requests[0].params.find("select")->second, "default_organization_id");
    EXPECT_EQ(requests[0].params.find("id")->second, "eq.u-1");
    EXPECT_EQ(requests[0].header("Accept"), "application/vnd.pgrst.object+json");
  }
}

TEST_F(DefaultOrganization, RefusedOrUnreachableReadAnswersNone) {
  sign_in("u-2");
  backend().script("GET", "/rest/v1/profiles", {{500, R"({"message":"boom"})"}, {200, "not json"}});
  EXPECT_EQ(org::get_default_organization_id(signed_in_access()).value(), std::nullopt);
  EXPECT_EQ(org::get_default_organization_id(signed_in_access()).value(), std::nullopt);

  // A backend that cannot be reached once the token was obtained.
  SignedInAccess unreachable;
  unreachable.authenticated_client = [] {
    return AppResult<supabase::SupabaseClient>(
        supabase::SupabaseClient("http://127.0.0.1:1", "k", "http://127.0.0.1:1").with_access_token("t"));
  };
  unreachable.signed_in_user_id = [] { return AppResult<std::optional<std::string>>(std::optional<std::string>("u")); };
  EXPECT_EQ(org::get_default_organization_id(unreachable).value(), std::nullopt);
}

// The token is the valid-access-token operation's: one about to expire is renewed first, and the read
// carries the new one.
TEST_F(DefaultOrganization, AnExpiringTokenIsRenewedBeforeTheRead) {
  ASSERT_TRUE(set_supabase_access_token(backend().issue_token("u-3", "u3@example.test", std::chrono::seconds(60))));
  ASSERT_TRUE(set_supabase_refresh_token(backend().issue_refresh_token("u-3", "u3@example.test")));
  backend().set_rows("profiles", {Json{{"id", "u-3"}, {"default_organization_id", "o-3"}}});
  backend().server().clear_requests();

  const auto answer = run("get_default_organization_id");
  ASSERT_TRUE(answer) << answer.error().value.dump();
  EXPECT_EQ(answer.value(), "o-3");
  const auto renewed = get_supabase_access_token();
  ASSERT_TRUE(renewed && *renewed);
  const auto requests = backend().server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/auth/v1/token");
  EXPECT_EQ(requests[1].path, "/rest/v1/profiles");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + **renewed);
}

// A stored token that cannot be renewed (no refresh token) fails the call as not signed in.
TEST_F(DefaultOrganization, AnUnrenewableTokenAnswersUnauthorized) {
  ASSERT_TRUE(set_supabase_access_token("not-a-jwt"));
  const auto result = org::get_default_organization_id(signed_in_access());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Unauthorized);
  EXPECT_EQ(profile_requests(), 0u);
}

TEST(UserOrganizationRecord, ReadsAllSevenKeysAndWritesThemInOrder) {
  const auto list = read_json_text<std::vector<org::UserOrganization>>(
      R"([{"created_at":"2026-01-01T00:00:00Z","member_count":3,"role":"owner","is_personal":false,)"
      R"("slug":"acme","name":"Acme","id":"o-1","extra":[1]}])");
  ASSERT_TRUE(list);
  EXPECT_EQ(to_json_text(record::write_value(list.value())),
            R"([{"id":"o-1","name":"Acme","slug":"acme","is_personal":false,"role":"owner","member_count":3,)"
            R"("created_at":"2026-01-01T00:00:00Z"}])");
  EXPECT_EQ(to_json_text(record::write_value(std::vector<org::UserOrganization>{})), "[]");
}

TEST(UserOrganizationRecord, OneBadElementFailsTheWholeList) {
  const std::string good =
      R"({"id":"o","name":"n","slug":"s","is_personal":true,"role":"r","member_count":1,"created_at":"c"})";
  const std::string no_count = R"({"id":"o","name":"n","slug":"s","is_personal":true,"role":"r","created_at":"c"})";
  const auto missing = read_json_text<std::vector<org::UserOrganization>>("[" + good + "," + no_count + "]");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("member_count"), std::string::npos) << missing.error().message;
  EXPECT_FALSE(read_json_text<std::vector<org::UserOrganization>>(
      R"([{"id":"o","name":"n","slug":"s","is_personal":"yes","role":"r","member_count":1,"created_at":"c"}])"));
  EXPECT_FALSE(read_json_text<std::vector<org::UserOrganization>>(
      R"([{"id":"o","id":"p","name":"n","slug":"s","is_personal":true,"role":"r","member_count":1,"created_at":"c"}])"));
}

TEST(SetDefaultOrgParamsRecord, WritesTheProcedureArgument) {
  EXPECT_EQ(to_json_text(org::SetDefaultOrgParams{"o-7"}.to_json()), R"({"p_organization_id":"o-7"})");
}

} // namespace
} // namespace corvella::services_test
