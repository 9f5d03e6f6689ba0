// Every organisation command through the program's command table, against the fake backend: what is
// sent, what is answered, and that a change the backend's row rules refused is answered as refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_answers.hpp"
#include "config/credentials.hpp"
#include "organizations/organization_service.hpp"
#include "services/services_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::services_test {
namespace {

using testing::FakeAnswer;
using testing::FakeBackend;

// The seeded rows, the command arguments and the expected filters all use this id. Several
// expectations spell it out as text, such as "eq.org-1" and "organization_id=eq.org-1", so a new
// value here has to be carried into those literals too.
constexpr const char* kOrg = "org-1";

// One element of the kb_get_my_organizations answer, with all the keys the tests rely on. It
// carries is_personal so that a test can see which command passes that key on and which drops it;
// a test that needs a malformed element erases a key from the result.
Json org_entry(const std::string& id, const std::string& name, const std::string& slug) {
  return Json{{"id", id},
              {"name", name},
              {"slug", slug},
              {"is_personal", false},
              {"role", "owner"},
              {"member_count", 1},
              {"created_at", "2026-12-01T08:00:00Z"}};
}

// Adds sign-in, a view of the recorded requests and seeded tables to ServicesTest. The backend is
// reached through a static accessor, so rules and procedure handlers set by a test live outside
// the fixture object and have to be taken back in TearDown.
class Organizations : public ServicesTest {
 protected:
  void sign_in(const std::string& user) {
    ASSERT_TRUE(set_supabase_access_token(backend().issue_token(user, user + "@example.test")));
    // From here the log holds only what the test itself causes, which is what lets tests compare
    // exact request counts.
    backend().server().clear_requests();
  }
  static std::vector<testing::RecordedRequest> sent() { return backend().server().requests(); }

  // Procedure calls of this name so far, with their arguments.
  static std::vector<Json> calls(const std::string& procedure) {
    // The path has to match in full, and the bodies are parsed so that tests compare arguments as
    // JSON values. A matching request whose body is not JSON makes the parse throw and fails the
    // test.
    std::vector<Json> out;
    for (const auto& request : sent())
      if (request.path == "/rest/v1/rpc/" + procedure) out.push_back(Json::parse(request.body));
    return out;
  }

  // An organisation with an owner, an admin and a member; the backend's row rules: only owners and
  // admins change memberships, only an owner makes someone owner and nobody makes themselves owner,
  // only an owner renames or deletes the organisation.
  static void seed_with_rules() {
    // The short timestamps "c" and "u" are compared literally by the details test, so they only
    // have to stay the same, not be real dates.
    backend().set_rows("kb_organizations", {Json{{"id", kOrg},
                                                 {"name", "Praxis Nord"},
                                                 {"slug", "praxis-nord"},
                                                 {"created_at", "c"},
                                                 {"updated_at", "u"},
                                                 {"is_personal", false}}});
    backend().set_rows("kb_organization_members",
                       {member("u-owner", "owner"), member("u-admin", "admin"), member("u-member", "member")});
    // Finds the caller's role in the tables handed over with the change, so a rule judges by the
    // memberships held there and not by the seeded ones. Someone without a row in that
    // organisation gets an empty string, which equals no role and so fails both rules. Both rules
    // capture this lambda by value because they run after seed_with_rules has returned.
    const auto role_of = [](const FakeBackend::RowChange& change, const std::string& org) {
      for (const auto& row : change.tables.at("kb_organization_members"))
        if (row.at("organization_id") == org && row.at("user_id") == change.user_id)
          return row.at("role").get<std::string>();
      return std::string();
    };
    backend().row_rule("kb_organization_members", [role_of](const FakeBackend::RowChange& change) {
      const std::string role = role_of(change, change.row.at("organization_id").get<std::string>());
      // This applies to every change of a membership row, removals included: u-member is turned
      // away here whatever the patch says.
      if (role != "owner" && role != "admin") return false;
      // Only a patch that is an object can name a role, so other changes skip this check. The
      // comparison is exact: u-admin setting "owner" on their own row has role "admin" and is
      // refused, while u-admin setting "Admin" on u-member falls through and is allowed.
      if (change.patch.is_object() && change.patch.value("role", "") == "owner")
        return role == "owner" && change.row.at("user_id") != change.user_id;
      return true;
    });
    // The organisation's own row has its id under "id", not "organization_id", so the lookup of
    // the caller's role starts from a different key than in the membership rule.
    backend().row_rule("kb_organizations", [role_of](const FakeBackend::RowChange& change) {
      return role_of(change, change.row.at("id").get<std::string>()) == "owner";
    });
  }
  static Json member(const std::string& user, const std::string& role) {
    return Json{{"organization_id", kOrg}, {"user_id", user}, {"role", role}};
  }
  // Looks up by user alone, which is enough because the seed holds one organisation and one row
  // per user. "(gone)" is no role used in these tests, so a removed row cannot be mistaken for a
  // changed one.
  static std::string role_in_table(const std::string& user) {
    for (const auto& row : backend().rows("kb_organization_members"))
      if (row["user_id"] == user) return row["role"];
    return "(gone)";
  }

  // Takes back the rules and handlers before the base class tears down. One handler refers to a
  // local variable of its test and must not outlive it. A test that registers a further procedure
  // has to add its name to this list.
  void TearDown() override {
    backend().row_rule("kb_organization_members", nullptr);
    backend().row_rule("kb_organizations", nullptr);
    for (const char* name : {"kb_get_my_organizations", "kb_create_organization", "kb_get_organization_members",
                             "set_default_organization"})
      backend().rpc(name, nullptr);
    ServicesTest::TearDown();
  }
};

// The arguments are complete for each command, so a missing key cannot be the reason for the
// answer. A new organisation command belongs in this list as well.
TEST_F(Organizations, WithoutASignInEveryCommandAnswersUnauthorizedAndSendsNothing) {
  const std::vector<std::pair<const char*, Json>> commands{
      {"list_user_organizations", Json::object()},
      {"list_organizations", Json::object()},
      {"create_organization", {{"input", {{"name", "n"}}}}},
      {"get_organization_details", {{"id", kOrg}}},
      {"rename_organization", {{"id", kOrg}, {"input", {{"name", "n"}}}}},
      {"delete_organization", {{"id", kOrg}}},
      {"list_organization_members", {{"id", kOrg}}},
      {"change_member_role", {{"id", kOrg}, {"userId", "u"}, {"input", {{"role", "admin"}}}}},
      {"remove_organization_member", {{"id", kOrg}, {"userId", "u"}}},
      {"transfer_organization_ownership", {{"id", kOrg}, {"input", {{"new_owner_id", "u"}}}}},
      {"set_default_organization", {{"id", kOrg}}},
      {"set_default_organization_id", {{"organizationId", kOrg}}},
  };
  for (const auto& [name, args] : commands) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer_of(run(name, args)), error_of(AppError::unauthorized()));
  }
  // Checked once after the loop, so a single request from any of the twelve commands fails the
  // test.
  EXPECT_TRUE(sent().empty());
}

// The person is signed in, so the answers come from the argument check and not from the missing
// session.
TEST_F(Organizations, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  sign_in("u-1");
  // The spelling of keys is part of the contract: "userId" and "organizationId" stand at the top
  // level in camel case, while "new_owner_id" inside input is in snake case. The two default
  // setters take the same id under different keys, and neither accepts the other's. A key missing
  // at the top level is worded differently from a field missing inside input.
  const std::vector<std::tuple<const char*, Json, std::string>> cases{
      {"create_organization", Json::object(), "command create_organization missing required key input"},
      {"create_organization",
       {{"input", {{"slug", "s"}}}},
       "invalid args `input` for command `create_organization`: missing field `name`"},
      {"transfer_organization_ownership",
       {{"id", kOrg}, {"input", {{"newOwnerId", "u"}}}},
       "invalid args `input` for command `transfer_organization_ownership`: missing field `new_owner_id`"},
      {"change_member_role",
       {{"id", kOrg}, {"input", {{"role", "admin"}}}},
       "command change_member_role missing required key userId"},
      {"set_default_organization_id",
       {{"id", kOrg}},
       "command set_default_organization_id missing required key organizationId"},
      {"set_default_organization",
       {{"organizationId", kOrg}},
       "command set_default_organization missing required key id"},
  };
  for (const auto& [name, args, message] : cases) {
    SCOPED_TRACE(name);
    const auto answer = run(name, args);
    // The assertion has to come first, since error() is read only from an answer that failed.
    ASSERT_FALSE(answer);
    // These refusals are a bare JSON string, unlike the errors the commands themselves answer,
    // which the other tests build with error_of.
    EXPECT_EQ(answer.error().value, Json(message));
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(Organizations, BothListsAnswerTheBackendsOrderWithTheirOwnKeys) {
  sign_in("u-1");
  // Zeta stands before Alpha, so a list sorted by name or by id would not match the expectations.
  backend().rpc("kb_get_my_organizations", [](const Json&, const httplib::Request&) {
    return FakeAnswer{200, Json::array({org_entry("o-2", "Zeta", "z"), org_entry("o-1", "Alpha", "a")}).dump()};
  });
  // Compared as text, so the order of the keys counts too, and is_personal has to be absent
  // although the backend sent it.
  EXPECT_EQ(text_of(run("list_organizations")),
            R"([{"id":"o-2","name":"Zeta","slug":"z","role":"owner","member_count":1,)"
            R"("created_at":"2026-12-01T08:00:00Z"},{"id":"o-1","name":"Alpha","slug":"a","role":"owner",)"
            R"("member_count":1,"created_at":"2026-12-01T08:00:00Z"}])");
  const Json users = answer_of(run("list_user_organizations"));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]["id"], "o-2");
  EXPECT_EQ(users[0]["is_personal"], false);
  // Both commands rest on the same procedure and call it once each with an empty object; they
  // differ only in what they make of the answer.
  EXPECT_EQ(calls("kb_get_my_organizations"), (std::vector<Json>{Json::object(), Json::object()}));

  backend().rpc("kb_get_my_organizations", [](const Json&, const httplib::Request&) { return FakeAnswer{200, "[]"}; });
  // Created only now, so the line searched for below comes from the empty list and not from the
  // runs before it.
  test::LogCapture log;
  EXPECT_EQ(answer_of(run("list_user_organizations")), Json::array());
  EXPECT_NE(log.text().find("[ORG] list_user_organizations → returned 0 organizations"), std::string::npos);
  EXPECT_EQ(answer_of(run("list_organizations")), Json::array());

  // One element without a slug fails the whole list.
  backend().rpc("kb_get_my_organizations", [](const Json&, const httplib::Request&) {
    Json broken = org_entry("o-3", "C", "c");
    // The complete element o-1 comes first, which shows that elements already read are not
    // answered when a later one is broken.
    broken.erase("slug");
    return FakeAnswer{200, Json::array({org_entry("o-1", "A", "a"), broken}).dump()};
  });
  EXPECT_EQ(answer_of(run("list_organizations")),
            error_of(AppError::supabase("Invalid RPC response: error decoding response body")));
}

TEST_F(Organizations, CreationSendsTheInputAsGivenAndAnswersTheEntryWithTheNewId) {
  sign_in("u-1");
  backend().rpc("kb_create_organization", [](const Json&, const httplib::Request&) {
    // The procedure answers only the new id, as a JSON string. The entry itself has to come from a
    // second call, to the list.
    return FakeAnswer{200, R"("o-new")"};
  });
  // Two entries of the same name and slug: only the id tells them apart.
  backend().rpc("kb_get_my_organizations", [](const Json&, const httplib::Request&) {
    // With o-old in front, a search by name or slug would answer the wrong entry. O-NEW differs
    // from the wanted id only in case and must not be answered in its place.
    return FakeAnswer{200, Json::array({org_entry("o-old", "Praxis", "praxis"), org_entry("o-new", "Praxis", "praxis"),
                                        org_entry("O-NEW", "Praxis", "praxis")})
                               .dump()};
  });
  // A slug that is absent and one that is null both go out as null, while an empty slug stays an
  // empty string. The spaces around " Praxis " show that the name is not trimmed.
  const std::vector<std::pair<Json, std::string>> inputs{
      {{{"name", " Praxis "}}, R"({"p_name":" Praxis ","p_slug":null})"},
      {{{"name", "Praxis"}, {"slug", nullptr}}, R"({"p_name":"Praxis","p_slug":null})"},
      {{{"name", "Praxis"}, {"slug", ""}}, R"({"p_name":"Praxis","p_slug":""})"},
  };
  for (const auto& [input, params] : inputs) {
    SCOPED_TRACE(params);
    // The log is emptied in each round so that the count of two below means one creation and one
    // list call for this input alone.
    backend().server().clear_requests();
    const Json created = answer_of(run("create_organization", {{"input", input}}));
    EXPECT_EQ(created["id"], "o-new") << created;
    // The created entry has the keys of list_organizations, not those of list_user_organizations,
    // which keeps is_personal.
    EXPECT_FALSE(created.contains("is_personal"));
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/rest/v1/rpc/kb_create_organization");
    EXPECT_EQ(requests[0].body, params);
  }

  // An id the list does not hold: two calls, no third, and the creation is not undone.
  backend().rpc("kb_create_organization", [](const Json&, const httplib::Request&) {
    // The list handler set above is still in place and holds o-old, o-new and O-NEW, so this id is
    // not found there.
    return FakeAnswer{200, R"("o-late")"};
  });
  backend().server().clear_requests();
  EXPECT_EQ(
      answer_of(run("create_organization", {{"input", {{"name", "Spät"}}}})),
      error_of(AppError::config("Failed to retrieve created organization o-late. It may not be immediately visible.")));
  EXPECT_EQ(sent().size(), 2u);

  // The backend's refusal is passed on with its own text.
  backend().rpc("kb_create_organization", [](const Json&, const httplib::Request&) {
    return FakeAnswer{409, R"({"code":"23505","message":"slug already exists"})"};
  });
  const Json refused = answer_of(run("create_organization", {{"input", {{"name", "P"}, {"slug", "praxis"}}}}));
  EXPECT_NE(refused.dump().find("slug already exists"), std::string::npos) << refused;
}

TEST_F(Organizations, DetailsAreTheFirstRowOrNotFound) {
  seed_with_rules();
  sign_in("u-member");
  // A plain member may read the details: the rules set by the seed are about changes to rows. The
  // comparison as text fixes the order of the keys as well.
  EXPECT_EQ(text_of(run("get_organization_details", {{"id", kOrg}})),
            R"({"id":"org-1","name":"Praxis Nord","slug":"praxis-nord","created_at":"c",)"
            R"("updated_at":"u","is_personal":false})");
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].params.find("select")->second, "*");
  EXPECT_EQ(requests[0].params.find("id")->second, "eq.org-1");
  // No row matches this filter, and the command turns the empty result into an error instead of
  // answering null.
  EXPECT_EQ(answer_of(run("get_organization_details", {{"id", "org-unknown"}})),
            error_of(AppError::config("Organization not found")));
}

// The delete's answers as the backend may give them, and what the command makes of each.
TEST_F(Organizations, DeletionAnswersEachRefusalInItsOwnWords) {
  // No rows are seeded here, because each answer to the delete is scripted and the tables play no
  // part.
  sign_in("u-1");
  const std::string path = "/rest/v1/kb_organizations";
  struct Case {
    const char* name;
    FakeAnswer answer;
    Json expected;
  };
  const std::vector<Case> cases{
      {"chats refer to it",
       {409, R"({"code":"23503","message":"violates foreign key"})"},
       error_of(AppError::validation("ORGANIZATION_HAS_CHATS"))},
      {"another code",
       {409, R"({"code":"23505","message":"duplicate"})"},
       error_of(AppError::supabase("Delete failed"))},
      {"code as a number", {409, R"({"code":23503})"}, error_of(AppError::supabase("Delete failed"))},
      {"not JSON", {500, "upstream broke", "text/plain"}, error_of(AppError::supabase("Delete failed"))},
      {"nothing deleted",
       {204, "", "application/json", {{"Content-Range", "*/0"}}},
       error_of(AppError::validation("ORGANIZATION_DELETE_REFUSED"))},
      {"one deleted", {204, "", "application/json", {{"Content-Range", "*/1"}}}, nullptr},
      {"no count", {204, ""}, nullptr},
      {"count not a number", {204, "", "application/json", {{"Content-Range", "*/many"}}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripted anew in each round because every case needs its own answer to the same method and
    // path.
    backend().script("DELETE", path, {c.answer});
    backend().server().clear_requests();
    EXPECT_EQ(answer_of(run("delete_organization", {{"id", kOrg}})), c.expected);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "id=eq.org-1");
    // Asks the backend to report the number of affected rows in Content-Range. Without it a delete
    // that the row rules reduced to nothing would look like a successful one.
    EXPECT_EQ(requests[0].header("Prefer"), "count=exact");
  }

  // A transport failure stays the HTTP layer's error.
  SignedInAccess unreachable;
  const auto client = supabase::SupabaseClient("http://127.0.0.1:1", "k", "http://127.0.0.1:1").with_access_token("t");
  unreachable.authenticated_client = [client] { return AppResult<supabase::SupabaseClient>(client); };
  // The same delete without the service function in between, giving the error to measure the other
  // one against.
  const auto direct = client.from("kb_organizations").eq("id", kOrg).delete_counted();
  ASSERT_FALSE(direct);
  const auto through = org::delete_organization(unreachable, kOrg);
  ASSERT_FALSE(through);
  // The HTTP layer's text names the time the connect took, which differs between two attempts.
  EXPECT_EQ(through.error().kind(), direct.error().kind());
  // An error of kind Supabase would mean that the failure had been reworded like a refusal by the
  // backend.
  EXPECT_NE(through.error().kind(), AppError::Kind::Supabase);
  EXPECT_NE(through.error().text().find("127.0.0.1"), std::string::npos) << through.error();
}

// A change of rows without a filter would reach every row the person may change: never sent.
TEST_F(Organizations, AChangeWithoutAFilterIsRefusedBeforeAnythingIsSent) {
  sign_in("u-1");
  // Goes past the commands to the client itself, because the commands tested here set their
  // filters themselves and would not reach this check.
  const auto client = signed_in_access().authenticated_client();
  ASSERT_TRUE(client);
  // No eq() comes before the update, so the request would have no filter. The refusal is returned
  // as an error value, like any other failure.
  const auto update = client.value().from("kb_organization_members").update<std::vector<Json>>(Json{{"role", "owner"}});
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), AppError::supabase("Update without a filter refused"));
  const auto removal = client.value().from("kb_organizations").delete_counted();
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error(), AppError::supabase("Delete without a filter refused"));
  EXPECT_TRUE(sent().empty());
}

// Needs neither fixture nor backend, since the function works on an error value alone. The error's
// text is read as JSON and only an object with a matching code counts: the array ["23503"] gets
// the general wording. Network and unauthorized errors come back unchanged.
TEST(ClassifyDeleteFailure, OnlyABackendRefusalIsReworded) {
  EXPECT_EQ(org::classify_delete_failure(AppError::supabase(R"({"code":"23503","message":"m"})")),
            AppError::validation("ORGANIZATION_HAS_CHATS"));
  EXPECT_EQ(org::classify_delete_failure(AppError::supabase(R"(["23503"])")), AppError::supabase("Delete failed"));
  EXPECT_EQ(org::classify_delete_failure(AppError::network("down")), AppError::network("down"));
  EXPECT_EQ(org::classify_delete_failure(AppError::unauthorized()), AppError::unauthorized());
}

// What the backend's rules refuse is answered as refused, and the table is as it was.
TEST_F(Organizations, ChangesTheRowRulesRefuseAreAnsweredAsRefused) {
  // An expected value of null stands for success, and the loop below relies on that to decide
  // whether the organisation's row must be untouched.
  struct Case {
    const char* name;
    const char* caller;
    const char* command;
    Json args;
    Json expected;
    const char* changed_user; // whose membership the case looks at afterwards
    const char* role_after;
  };
  // Two refusals have different causes but the same answer: u-admin is stopped by the membership
  // rule, while u-stranger has no membership row that the update could match. The role "Admin" is
  // stored as written, so its case is neither checked nor changed on the way.
  const std::vector<Case> cases{
      {"a member changes a role",
       "u-member",
       "change_member_role",
       {{"id", kOrg}, {"userId", "u-admin"}, {"input", {{"role", "member"}}}},
       error_of(AppError::validation("MEMBER_ROLE_REFUSED")),
       "u-admin",
       "admin"},
      {"an admin changes a role",
       "u-admin",
       "change_member_role",
       {{"id", kOrg}, {"userId", "u-member"}, {"input", {{"role", "Admin"}}}},
       nullptr,
       "u-member",
       "Admin"},
      {"a member removes a member",
       "u-member",
       "remove_organization_member",
       {{"id", kOrg}, {"userId", "u-admin"}},
       error_of(AppError::validation("MEMBER_REMOVAL_REFUSED")),
       "u-admin",
       "admin"},
      {"an admin removes a member",
       "u-admin",
       "remove_organization_member",
       {{"id", kOrg}, {"userId", "u-member"}},
       nullptr,
       "u-member",
       "(gone)"},
      {"an admin makes themselves owner",
       "u-admin",
       "transfer_organization_ownership",
       {{"id", kOrg}, {"input", {{"new_owner_id", "u-admin"}}}},
       error_of(AppError::validation("OWNERSHIP_TRANSFER_REFUSED")),
       "u-admin",
       "admin"},
      {"a transfer to someone outside",
       "u-owner",
       "transfer_organization_ownership",
       {{"id", kOrg}, {"input", {{"new_owner_id", "u-stranger"}}}},
       error_of(AppError::validation("OWNERSHIP_TRANSFER_REFUSED")),
       "u-owner",
       "owner"},
      {"the owner hands over",
       "u-owner",
       "transfer_organization_ownership",
       {{"id", kOrg}, {"input", {{"new_owner_id", "u-member"}}}},
       nullptr,
       "u-member",
       "owner"},
      {"a member renames",
       "u-member",
       "rename_organization",
       {{"id", kOrg}, {"input", {{"name", "Neu"}}}},
       error_of(AppError::validation("ORGANIZATION_RENAME_REFUSED")),
       "u-member",
       "member"},
      {"a member deletes",
       "u-member",
       "delete_organization",
       {{"id", kOrg}},
       error_of(AppError::validation("ORGANIZATION_DELETE_REFUSED")),
       "u-member",
       "member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded again for every case, since the successful ones change or remove memberships that
    // later cases count on.
    seed_with_rules();
    sign_in(c.caller);
    // A copy taken before the command runs, so the comparison afterwards is between two states and
    // not of the table with itself.
    const auto organizations_before = backend().rows("kb_organizations");
    EXPECT_EQ(answer_of(run(c.command, c.args)), c.expected);
    EXPECT_EQ(role_in_table(c.changed_user), c.role_after);
    if (!c.expected.is_null()) {
      EXPECT_EQ(backend().rows("kb_organizations"), organizations_before);
    }
  }
}

// The commands run in one session and build on each other's changes. The transfer writes only the
// new owner's row, so u-owner is still owner when the rename at the end needs that role.
TEST_F(Organizations, MembershipChangesFilterOnOrganisationThenUser) {
  seed_with_rules();
  sign_in("u-owner");
  test::LogCapture log;
  ASSERT_EQ(
      answer_of(run("change_member_role", {{"id", kOrg}, {"userId", "u-member"}, {"input", {{"role", "admin"}}}})),
      Json(nullptr));
  ASSERT_EQ(answer_of(run("transfer_organization_ownership", {{"id", kOrg}, {"input", {{"new_owner_id", "u-admin"}}}})),
            Json(nullptr));
  // There is no membership row for u-stranger, so the delete is sent and removes nothing; the
  // command reads that as a refusal and logs it.
  ASSERT_EQ(answer_of(run("remove_organization_member", {{"id", kOrg}, {"userId", "u-stranger"}})),
            error_of(AppError::validation("MEMBER_REMOVAL_REFUSED")));
  ASSERT_EQ(answer_of(run("rename_organization", {{"id", kOrg}, {"input", {{"name", " neu "}}}})), Json(nullptr));
  const auto requests = sent();
  // Four commands, four requests: none of them looks a membership up first or checks the result
  // with a second call. The transfer too is a single change.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].query, "organization_id=eq.org-1&user_id=eq.u-member");
  EXPECT_EQ(requests[0].body, R"({"role":"admin"})");
  // With this header the backend sends back the rows it changed, so a change that reached no row
  // can be told from one that did.
  EXPECT_EQ(requests[0].header("Prefer"), "return=representation");
  EXPECT_EQ(requests[1].body, R"({"role":"owner"})");
  EXPECT_EQ(requests[1].query, "organization_id=eq.org-1&user_id=eq.u-admin");
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[2].query, "organization_id=eq.org-1&user_id=eq.u-stranger");
  // The spaces around the name are sent and stored as given, as they are on creation.
  EXPECT_EQ(requests[3].body, R"({"name":" neu "})");
  EXPECT_EQ(backend().rows("kb_organizations")[0]["name"], " neu ");
  EXPECT_NE(log.text().find("[ORG] remove_organization_member removed no rows: org=org-1, user=u-stranger"),
            std::string::npos);
}

TEST_F(Organizations, MembersKeepTheProceduresOrderAndOneBadElementFailsThem) {
  sign_in("u-1");
  // The second element has its keys in another order and no full_name. The answer is expected in a
  // fixed key order with full_name as null, so that field may be missing.
  Json answer = Json::parse(R"([{"user_id":"u-2","email":"b@x","role":"member","joined_at":"2","full_name":"Bea"},
                                {"role":"owner","joined_at":"1","email":"a@x","user_id":"u-1"}])");
  // Captured by reference so that erasing a key from the local value below changes what the
  // backend answers next, without a new handler.
  backend().rpc("kb_get_organization_members", [&answer](const Json&, const httplib::Request&) {
    return FakeAnswer{200, answer.dump()};
  });
  EXPECT_EQ(text_of(run("list_organization_members", {{"id", kOrg}})),
            R"([{"user_id":"u-2","email":"b@x","full_name":"Bea","role":"member","joined_at":"2"},)"
            R"({"user_id":"u-1","email":"a@x","full_name":null,"role":"owner","joined_at":"1"}])");
  EXPECT_EQ(calls("kb_get_organization_members"), (std::vector<Json>{Json{{"p_org_id", kOrg}}}));
  // Unlike full_name, email is required, and its absence in the second element fails the first one
  // with it.
  answer[1].erase("email");
  EXPECT_EQ(answer_of(run("list_organization_members", {{"id", kOrg}})),
            error_of(AppError::supabase("Invalid RPC response: error decoding response body")));
}

TEST_F(Organizations, TheTwoDefaultSettersSendTheSameCallAndWordAFailureApart) {
  sign_in("u-1");
  backend().rpc("set_default_organization", [](const Json&, const httplib::Request&) {
    return FakeAnswer{200, "null"};
  });
  // The procedure's JSON null is a success without a value, and the command answers null as well.
  EXPECT_EQ(answer_of(run("set_default_organization", {{"id", kOrg}})), Json(nullptr));
  EXPECT_EQ(answer_of(run("set_default_organization_id", {{"organizationId", kOrg}})), Json(nullptr));
  // The ids arrive under "id" and "organizationId" but leave under the same parameter name, with
  // one call per command.
  EXPECT_EQ(calls("set_default_organization"),
            (std::vector<Json>{Json{{"p_organization_id", kOrg}}, Json{{"p_organization_id", kOrg}}}));

  backend().rpc("set_default_organization", [](const Json&, const httplib::Request&) {
    return FakeAnswer{403, R"({"code":"42501","message":"not a member of this organization"})"};
  });
  const Json plain = answer_of(run("set_default_organization", {{"id", kOrg}}));
  const Json worded = answer_of(run("set_default_organization_id", {{"organizationId", kOrg}}));
  // The backend's message becomes the error's text without the code. One setter passes this error
  // on as it is, the other puts its own words in front of the same message.
  const auto backend_error = AppError::supabase("not a member of this organization");
  EXPECT_EQ(plain, error_of(backend_error));
  EXPECT_EQ(worded, error_of(AppError::supabase("Failed to set default organization: " + backend_error.message())));
}

} // namespace
} // namespace corvella::services_test
