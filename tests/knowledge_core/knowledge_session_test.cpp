// The knowledge base's password sign-in, sign-out and held status through their commands, against the
// fake backend and the in-memory keychain: what is sent, what is stored and in which order, what the
// state holds afterwards, and that a failure changes nothing it should not.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "knowledge/knowledge_memberships.hpp"
#include "knowledge_support.hpp"
#include "organizations/command_answers.hpp"
#include "support/log_capture.hpp"

namespace corvella::knowledge_test {
namespace {

using services_test::answer_of;
using services_test::error_of;
using services_test::text_of;
using testing::FakeAnswer;

constexpr const char* kEmail = "anna@praxis.test";
// The quote, ampersand and equals sign would break a request body pasted together as text or sent
// as a form; the body check further down compares with properly escaped JSON.
constexpr const char* kPassword = "p&ss=w\"rd";

// A token answer of the auth service, as the test chooses its parts.
std::string token_answer(const std::string& access, const std::string& refresh, const Json& user,
                         const Json& expires_in = 3600) {
  // expires_at is fixed at 1, a second after the epoch, so a usable lifetime can come from
  // expires_in alone. That parameter is a Json value, which lets a test pass numbers far outside
  // the normal range.
  return Json{{"access_token", access}, {"refresh_token", refresh}, {"expires_in", expires_in},
              {"expires_at", 1},        {"token_type", "bearer"},   {"user", user}}
      .dump();
}

// The id matches no membership row in these tests, so a selection that survives can't be confused
// with one taken from a sign-in answer. The default time is the epoch and shows up as
// 1970-01-01T00:00:00Z in the status.
knowledge::Organization selected_org() {
  return {"org-old", "Alte Praxis", "alte-praxis", SystemTime{}};
}

// Adds one known user to the knowledge harness and wraps the two commands that nearly all tests
// here need. Both go through the command bodies with JSON arguments, so argument reading and
// answer writing are tested along with the session logic.
class KnowledgeSignIn : public KnowledgeTest {
 protected:
  void SetUp() override {
    // Has to come first: the base installs the recording keychain, binds the commands to this
    // test's state and clears the recorded requests.
    KnowledgeTest::SetUp();
    backend().add_user("u-1", kEmail, kPassword);
  }
  // Hands back the answer unchecked, so that tests of failing sign-ins can use it too.
  commands::CommandAnswer sign_in(const std::string& email = kEmail, const std::string& password = kPassword) {
    return run(commands_.sign_in, "knowledge_sign_in", {{"email", email}, {"password", password}});
  }
  Json status() { return answer_of(run(commands_.auth_status, "knowledge_auth_status")); }
};

TEST_F(KnowledgeSignIn, StoresRefreshThenAccessTokenAndAnswersTheMembershipsThatHaveAnOrganisation) {
  // Four rows give two answered memberships: org-2 (null organisation) and org-3 (member missing)
  // drop out, while the repeated org-1 row stays as a second entry. The roles are normalised on
  // the way, "Admin" to "admin" and "member" to "viewer".
  backend().set_rows("kb_organization_members",
                     {membership("org-1", "Admin", "Praxis Nord"), orphan_membership("org-2", true),
                      orphan_membership("org-3", false), membership("org-1", "member", "Praxis Nord")});
  // Lower bound for the expiry check below; it must be read before the sign-in starts.
  const auto before = std::chrono::system_clock::now();
  test::LogCapture log;
  const auto answer = sign_in();
  ASSERT_TRUE(answer) << text_of(answer);

  // Compared as text so that key order and explicit nulls count as well. The creation time is
  // stored as 09:30 at +02:00 and answered as 07:30 in UTC.
  EXPECT_EQ(
      text_of(answer),
      R"({"user":{"id":"u-1","email":"anna@praxis.test","display_name":null},"organizations":[)"
      R"({"organization":{"id":"org-1","name":"Praxis Nord","slug":"Praxis Nord-slug","created_at":"2026-03-01T07:30:00Z"},"role":"admin"},)"
      R"({"organization":{"id":"org-1","name":"Praxis Nord","slug":"Praxis Nord-slug","created_at":"2026-03-01T07:30:00Z"},"role":"viewer"}]})");
  // The logged number is that of the answered memberships, 2, not of the four rows received.
  EXPECT_NE(log.text().find("Knowledge base sign in successful, 2 orgs"), std::string::npos);

  // The pair is stored refresh token first, each in one write, and is the one the backend issued.
  EXPECT_EQ(keychain_->writes(), (std::vector<std::string>{refresh_account(), access_account()}));
  const auto requests = sent();
  // An assertion rather than an expectation, because the lines below index both entries.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/auth/v1/token?grant_type=password");
  EXPECT_EQ(requests[0].header("apikey"), backend().anon_key());
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, Json({{"email", kEmail}, {"password", kPassword}}).dump());
  const std::string access = *keychain_->value(access_account());
  EXPECT_EQ(requests[1].path, "/rest/v1/kb_organization_members");
  EXPECT_EQ(requests[1].params.find("select")->second, std::string(knowledge::kMembershipColumns));
  // The membership query carries the token issued a moment earlier, so it can't be sent before the
  // token answer has been read.
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + access);

  // The state holds the new session, its lifetime counted from now, and the token-carrying client.
  state_.read([&](const knowledge::KnowledgeState& state) {
    // Inside the lambda a failed assertion returns from the lambda alone; that is enough to keep
    // the dereferences below from running on an empty session.
    ASSERT_TRUE(state.auth.session);
    EXPECT_EQ(state.auth.session->access_token, access);
    EXPECT_EQ(state.auth.session->refresh_token, *keychain_->value(refresh_account()));
    // The code reads the clock somewhere between the two readings of this test, so the expiry must
    // lie between before + 3600 s and now + 3600 s. The backend's own expires_at plays no part.
    EXPECT_GE(state.auth.session->expires_at, before + std::chrono::seconds(3600));
    EXPECT_LE(state.auth.session->expires_at, std::chrono::system_clock::now() + std::chrono::seconds(3600));
    ASSERT_TRUE(state.client);
    EXPECT_EQ(state.client->access_token(), access);
    EXPECT_FALSE(state.embeddings);
  });
}

TEST_F(KnowledgeSignIn, TakesTheArgumentEmailWhenTheAnswerHasNone) {
  // The token is issued with an empty email and the scripted user holds nothing but an id, which
  // leaves the typed address as the one source. Its capital letters must come through unchanged.
  const std::string access = backend().issue_token("u-9", "");
  backend().script("POST", "/auth/v1/token", {FakeAnswer{200, token_answer(access, "r-9", {{"id", "u-9"}})}});
  const auto answer = sign_in("Other@Praxis.test", "x");
  ASSERT_TRUE(answer) << text_of(answer);
  EXPECT_EQ(answer_of(answer)["user"],
            Json({{"id", "u-9"}, {"email", "Other@Praxis.test"}, {"display_name", nullptr}}));
  // The held session must carry the same fallback address as the answer, not just the reply to the
  // caller.
  EXPECT_EQ(status()["session"]["user"]["email"], "Other@Praxis.test");
}

TEST_F(KnowledgeSignIn, ClearsAnEarlierSelectionAndKeepsTheEmbeddingsClient) {
  // Selected before signing in, since the point is that a new session drops the organisation and
  // role of the earlier one.
  state_.select_organization(selected_org(), knowledge::UserRole::Owner);
  state_.write([](knowledge::KnowledgeState& state) {
    state.embeddings = knowledge::EmbeddingsClient("sk", {"http://127.0.0.1:9", nullptr});
  });
  ASSERT_TRUE(sign_in());
  const Json after = status();
  EXPECT_TRUE(after["current_org"].is_null());
  EXPECT_TRUE(after["role"].is_null());
  EXPECT_FALSE(after["session"].is_null());
  // The status answer has no field for the embeddings client, so the state is read directly.
  EXPECT_TRUE(state_.read([](const knowledge::KnowledgeState& state) { return state.embeddings.has_value(); }));
  // With the selection gone, asking for the organisation gives a validation error that tells the
  // person what to do, not an empty id.
  EXPECT_EQ(state_.current_organization_id().error(),
            AppError::validation("No organization selected. Use the organization switcher first."));
}

// A failure anywhere leaves the state as it was; what the keychain holds depends on how far it got.
TEST_F(KnowledgeSignIn, FailuresLeaveTheStateAsItWas) {
  // One way for the sign-in to fail. tokens_stored says whether the failure comes after the token
  // pair was written: the membership query needs the access token, so its failures leave both
  // tokens in the keychain.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    AppError error;
    bool tokens_stored;
  };
  const std::vector<Case> cases{
      {"refused password", [] {}, AppError::supabase("Invalid login credentials"), false},
      {"unrepresentable lifetime",
       [] {
         // INT64_MAX seconds can't be added to the current time without overflow. The answer has
         // to be refused before either token is stored.
         backend().script("POST", "/auth/v1/token",
                          {FakeAnswer{200, token_answer("a", "r", {{"id", "u-1"}}, INT64_MAX)}});
       },
       AppError::supabase("Invalid auth response: expires_in out of range"), false},
      {"failing membership query",
       [] {
         backend().script("GET", "/rest/v1/kb_organization_members", {FakeAnswer{500, R"({"message":"boom"})"}});
       },
       AppError::supabase("Query failed"), true},
      {"unreadable membership answer",
       [] {
         // The row repeats the "role" key. A lenient JSON parse would keep one of the two values;
         // here the whole answer counts as unreadable, so no role is picked by chance.
         backend().script("GET", "/rest/v1/kb_organization_members",
                          {FakeAnswer{200, R"([{"organization_id":"o","role":"owner","role":"admin"}])"}});
       },
       AppError::supabase("Invalid query response: error decoding response body"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case starts the write count at zero and drops tokens left by the case
    // before. The member and the installed store must be the same object, or the count would miss
    // the writes.
    install_credential_store(keychain_ = std::make_shared<RecordingStore>());
    state_.clear();
    // Gives the state something to lose: with an organisation and role selected, a failure that
    // cleared them would show in the comparison below.
    state_.select_organization(selected_org(), knowledge::UserRole::Admin);
    c.arrange();
    const Json before = status();
    // The first case is recognised by its name, so this text and the one in the table must change
    // together.
    const auto answer = c.name == "refused password" ? sign_in(kEmail, "wrong") : sign_in();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer_of(answer), error_of(c.error));
    EXPECT_EQ(status(), before);
    // The client doesn't appear in the status, so it is checked apart: even when the tokens were
    // stored, no client may be left behind.
    EXPECT_FALSE(state_.read([](const knowledge::KnowledgeState& state) { return state.client.has_value(); }));
    EXPECT_EQ(keychain_->writes().size(), c.tokens_stored ? 2u : 0u);
  }
}

TEST_F(KnowledgeSignIn, RefusesMissingArgumentsBeforeAnythingIsSent) {
  const auto answer = run(commands_.sign_in, "knowledge_sign_in", {{"email", kEmail}});
  ASSERT_FALSE(answer);
  // The error is a bare JSON string naming the command and the missing key, not an error object
  // like those of the sign-in failures above.
  EXPECT_EQ(answer.error().value, Json("command knowledge_sign_in missing required key password"));
  EXPECT_TRUE(sent().empty());
}

TEST_F(KnowledgeSignIn, AuthStatusAnswersTheHeldStateWithoutTheTokens) {
  EXPECT_EQ(text_of(run(commands_.auth_status, "knowledge_auth_status")),
            R"({"session":null,"current_org":null,"role":null})");

  ASSERT_TRUE(sign_in());
  state_.select_organization(selected_org(), knowledge::UserRole::Contributor);
  const std::string written = text_of(run(commands_.auth_status, "knowledge_auth_status"));
  const Json session = Json::parse(written)["session"];
  // The compared prefix stops at the opening quote of expires_at, because the value after it
  // depends on the clock. The token keys stay in the answer, but as null.
  EXPECT_TRUE(written.starts_with(R"({"session":{"access_token":null,"refresh_token":null,"expires_at":")")) << written;
  EXPECT_EQ(session["user"], Json({{"id", "u-1"}, {"email", kEmail}, {"display_name", nullptr}}));
  EXPECT_TRUE(written.ends_with(R"("current_org":{"id":"org-old","name":"Alte Praxis","slug":"alte-praxis",)"
                                R"("created_at":"1970-01-01T00:00:00Z"},"role":"contributor"})"))
      << written;
  EXPECT_EQ(written.find(*keychain_->value(access_account())), std::string::npos);
  // Both requests belong to the sign-in, the token call and the membership query; the two status
  // calls add none.
  EXPECT_TRUE(sent().size() == 2u) << "the status sends nothing";
}

TEST_F(KnowledgeSignIn, DebugInfoCountsAnExpiredSessionAsSignedOutAndShowsNoSecrets) {
  // A local state and a fixed time passed in make the result independent of the clock and of the
  // fixture's shared state.
  knowledge::KnowledgeState state;
  const SystemTime now = SystemTime{} + std::chrono::hours(1000);
  EXPECT_EQ(state.debug_info(now),
            "KnowledgeState { authenticated: false, has_org: false, has_client: false, has_embeddings: false }");
  // Expired by one second: the session is still held, yet it reads as not authenticated, while
  // organisation and client are reported on their own.
  state.auth.session =
      knowledge::AuthSession{"acc-secret", "ref-secret", now - std::chrono::seconds(1), {"u-1", kEmail, std::nullopt}};
  state.auth.current_org = selected_org();
  state.client = supabase::SupabaseClient(backend().url(), backend().anon_key(), "http://127.0.0.1:9");
  EXPECT_EQ(state.debug_info(now),
            "KnowledgeState { authenticated: false, has_org: true, has_client: true, has_embeddings: false }");
  // The boundary: a session that expires exactly at the given time still counts as authenticated.
  state.auth.session->expires_at = now;
  state.embeddings = knowledge::EmbeddingsClient("sk", {"http://127.0.0.1:9", nullptr});
  EXPECT_EQ(state.debug_info(now),
            "KnowledgeState { authenticated: true, has_org: true, has_client: true, has_embeddings: true }");
}

class KnowledgeSignOut : public KnowledgeSignIn {};

TEST_F(KnowledgeSignOut, WithoutAKnowledgeSignInSendsNothingYetClearsTheStoredTokensAndTheState) {
  // Puts an access token in the keychain but no client in the knowledge state. Without a client
  // there is no session to end at the backend, so no request goes out, yet both stored tokens must
  // go.
  store_program_sign_in("u-1");
  ASSERT_TRUE(set_supabase_refresh_token("r-1"));
  state_.select_organization(selected_org(), knowledge::UserRole::Owner);
  const auto answer = run(commands_.sign_out, "knowledge_sign_out");
  ASSERT_TRUE(answer);
  EXPECT_EQ(text_of(answer), "null");
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(keychain_->value(access_account()));
  EXPECT_FALSE(keychain_->value(refresh_account()));
  // The counter is raised by the callback that SetUp hands to the services; signing out stops the
  // feed once even when nobody was signed in here.
  EXPECT_EQ(feed_stops_.load(), 1);
  EXPECT_EQ(status(), Json({{"session", nullptr}, {"current_org", nullptr}, {"role", nullptr}}));
  EXPECT_FALSE(state_.current_organization_id());
}

TEST_F(KnowledgeSignOut, LogsTheSessionOutAtTheBackendAndEmptiesEverySlot) {
  ASSERT_TRUE(sign_in());
  // Must be read now, as the sign-out empties this slot and the header check below needs the
  // value.
  const std::string access = *keychain_->value(access_account());
  // A sign-in keeps an embeddings client, as tested above; a sign-out must drop it, so one is put
  // in place first.
  state_.write([](knowledge::KnowledgeState& state) {
    state.embeddings = knowledge::EmbeddingsClient("sk", {"http://127.0.0.1:9", nullptr});
  });
  // Forgets the two requests of the sign-in, so that the count below covers the logout alone.
  backend().server().clear_requests();
  ASSERT_TRUE(run(commands_.sign_out, "knowledge_sign_out"));
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/auth/v1/logout");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + access);
  EXPECT_EQ(requests[0].header("apikey"), backend().anon_key());
  EXPECT_TRUE(requests[0].body.empty());
  EXPECT_FALSE(keychain_->value(access_account()));
  state_.read([](const knowledge::KnowledgeState& state) {
    EXPECT_FALSE(state.auth.session);
    EXPECT_FALSE(state.client);
    EXPECT_FALSE(state.embeddings);
  });
  EXPECT_EQ(feed_stops_.load(), 1);
}

TEST_F(KnowledgeSignOut, ALogoutThatFailsOrIsRefusedStillSignsOut) {
  for (const bool reachable : {false, true}) {
    SCOPED_TRACE(reachable ? "refused" : "unreachable");
    // Stored again in each round, since the sign-out of the round before has emptied the slot.
    store_program_sign_in("u-1");
    const std::string url = reachable ? backend().url() : "http://127.0.0.1:1";
    // The backend never issued the token "gone", so the reachable round gets a 401; the other
    // round gets no answer at all.
    state_.write([&](knowledge::KnowledgeState& state) {
      state.client =
          supabase::SupabaseClient(url, backend().anon_key(), "http://127.0.0.1:9").with_access_token("gone");
    });
    test::LogCapture log;
    ASSERT_TRUE(run(commands_.sign_out, "knowledge_sign_out"));
    // A status can be logged only when an answer arrived, so the unreachable round skips this
    // check.
    if (reachable) {
      EXPECT_NE(log.text().find("Sign out returned non-success status: 401 Unauthorized"), std::string::npos);
    }
    EXPECT_FALSE(keychain_->value(access_account()));
    EXPECT_FALSE(state_.read([](const knowledge::KnowledgeState& state) { return state.client.has_value(); }));
  }
}

TEST_F(KnowledgeSignOut, NoLogLineHoldsATokenOrThePassword) {
  backend().set_rows("kb_organization_members", {membership("org-1", "owner", "Praxis Nord")});
  test::LogCapture log;
  ASSERT_TRUE(sign_in());
  // Both tokens are taken while still stored; after the sign-out there would be nothing left to
  // search the log for.
  const std::string access = *keychain_->value(access_account());
  const std::string refresh = *keychain_->value(refresh_account());
  ASSERT_TRUE(run(commands_.auth_status, "knowledge_auth_status"));
  ASSERT_TRUE(run(commands_.select_org, "knowledge_select_org", {{"orgId", "org-1"}}));
  ASSERT_TRUE(run(commands_.list_orgs, "knowledge_list_orgs"));
  ASSERT_TRUE(run(commands_.sign_out, "knowledge_sign_out"));
  const std::string text = log.text();
  // These two finds prove that the capture holds the commands' lines; without them the search for
  // secrets would also pass on an empty log.
  EXPECT_NE(text.find("Knowledge auth status: KnowledgeState { authenticated: true"), std::string::npos);
  EXPECT_NE(text.find("Knowledge base signed out"), std::string::npos);
  for (const std::string& secret : {access, refresh, std::string(kPassword)}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

} // namespace
} // namespace corvella::knowledge_test
