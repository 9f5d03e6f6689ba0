// The knowledge base's organisations through their commands, against the fake backend with the
// program's stored sign-in: the membership query and its filter, the role reading, which rows count,
// and that a failed selection keeps the earlier one.

#include <gtest/gtest.h>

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

TEST(KnowledgeRoles, ReadAnyLetterCaseOfTheThreeRolesAndEverythingElseAsViewer) {
  const std::vector<std::pair<std::string, knowledge::UserRole>> cases{
      {"owner", knowledge::UserRole::Owner},
      {"OWNER", knowledge::UserRole::Owner},
      {"Admin", knowledge::UserRole::Admin},
      {"aDmIn", knowledge::UserRole::Admin},
      {"Contributor", knowledge::UserRole::Contributor},
      {"member", knowledge::UserRole::Viewer},
      {"viewer", knowledge::UserRole::Viewer},
      {"", knowledge::UserRole::Viewer},
      {" admin", knowledge::UserRole::Viewer},
      {"owner ", knowledge::UserRole::Viewer},
      {"ADM\u0130N", knowledge::UserRole::Viewer},
  };
  for (const auto& [text, role] : cases) EXPECT_EQ(knowledge::parse_role(text), role) << text;
}

TEST(KnowledgeMembershipRows, ReadStrictlyAsObjectsOrArrays) {
  const auto read = [](const std::string& text) {
    return read_json_text<std::vector<knowledge::OrgMembershipRow>>(text);
  };
  // Three accepted shapes: an object whose unknown key is ignored, an array that gives the fields
  // by position, in the embedded row too, and a row whose organisation is null.
  const auto rows = read(R"([{"organization_id":"o1","role":"owner","extra":1,)"
                         R"("kb_organizations":{"id":"o1","name":"N","slug":"n","created_at":"2026-01-02T03:04:05Z"}},)"
                         R"(["o2","admin",["o2","M","m","2026-01-02T03:04:05.5+01:00"]],)"
                         R"({"organization_id":"o3","role":"member","kb_organizations":null}])");
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(rows->at(1).kb_organizations->name, "M");
  EXPECT_FALSE(rows->at(2).kb_organizations);
  // The row with the null organisation is dropped here, not while reading, so three rows become
  // two organisations.
  const auto organizations = knowledge::organizations_of(*rows);
  ASSERT_EQ(organizations.size(), 2u);
  // Times are written out in UTC with milliseconds: 03:04:05.5 at +01:00 becomes 02:04:05.500Z.
  EXPECT_EQ(
      to_json_text(organizations[1].to_json()),
      R"({"organization":{"id":"o2","name":"M","slug":"m","created_at":"2026-01-02T02:04:05.500Z"},"role":"admin"})");

  // Each text breaks one rule, and the reading as a whole must then fail instead of skipping the
  // bad row.
  for (const char* broken : {
           R"([{"role":"owner"}])",                                                 // required field missing
           R"([{"organization_id":null,"role":"owner"}])",                          // null where required
           R"([{"organization_id":"o","role":5}])",                                 // wrong type
           R"([{"organization_id":"o","role":"a","role":"b"}])",                    // repeated key
           R"([{"organization_id":"o","role":"a","kb_organizations":{"id":"o"}}])", // embedded row incomplete
           R"([{"organization_id":"o","role":"a"}] x)",                             // more than white space after
       }) {
    EXPECT_FALSE(read(broken)) << broken;
  }
}

// The helpers run the real command handlers by name. The commands and the state come from the base
// fixture, so a selection made by one call is what a later status call reports.
class KnowledgeOrganizations : public KnowledgeTest {
 protected:
  commands::CommandAnswer select(const std::string& org) {
    // The argument is named orgId on the command side, while the query to the backend filters on
    // organization_id.
    return run(commands_.select_org, "knowledge_select_org", {{"orgId", org}});
  }
  commands::CommandAnswer list() { return run(commands_.list_orgs, "knowledge_list_orgs"); }
  // The status is read back through its own command, so the tests compare what a caller would see
  // and not the inner state.
  Json status() { return answer_of(run(commands_.auth_status, "knowledge_auth_status")); }
};

TEST_F(KnowledgeOrganizations, WithoutAStoredSignInBothAnswerUnauthorizedAndSendNothing) {
  // Errors are compared in their JSON form, the same way as successful answers, so one helper
  // serves both outcomes.
  EXPECT_EQ(answer_of(list()), error_of(AppError::unauthorized()));
  EXPECT_EQ(answer_of(select("org-1")), error_of(AppError::unauthorized()));
  EXPECT_TRUE(sent().empty());
}

TEST_F(KnowledgeOrganizations, ListLeavesOutRowsWithoutAnOrganisationAndKeepsTheOrder) {
  const std::string token = store_program_sign_in("u-1");
  // Zeta stands before Alpha on purpose: the answer must follow the backend's order and not sort
  // by name. The two orphan rows lie after each of the good ones, so leaving them out must not
  // disturb that order.
  backend().set_rows("kb_organization_members",
                     {membership("org-2", "OWNER", "Zeta"), orphan_membership("org-9", true),
                      membership("org-1", "member", "Alpha"), orphan_membership("org-8", false)});
  test::LogCapture log;
  const Json answer = answer_of(list());
  ASSERT_EQ(answer.size(), 2u) << answer.dump();
  EXPECT_EQ(answer[0]["organization"]["name"], "Zeta");
  EXPECT_EQ(answer[0]["role"], "owner");
  EXPECT_EQ(answer[1]["organization"]["name"], "Alpha");
  EXPECT_EQ(answer[1]["role"], "viewer");
  EXPECT_NE(log.text().find("Listed 2 organizations"), std::string::npos);
  const auto request = sent().at(0);
  // The token is the one from the program's stored sign-in, as no knowledge session exists in this
  // test.
  EXPECT_EQ(request.header("Authorization"), "Bearer " + token);
  EXPECT_EQ(request.params.find("select")->second, std::string(knowledge::kMembershipColumns));
  // Listing asks for all memberships, so the organisation filter that a selection sends must be
  // absent.
  EXPECT_EQ(request.params.count("organization_id"), 0u);
  // Listing changes nothing in the state: session, organisation and role are all still null
  // afterwards.
  EXPECT_EQ(status(), Json({{"session", nullptr}, {"current_org", nullptr}, {"role", nullptr}}));

  backend().set_rows("kb_organization_members", {});
  // No memberships is a normal answer with an empty array, not an error.
  EXPECT_EQ(text_of(list()), "[]");
  EXPECT_NE(log.text().find("Listed 0 organizations"), std::string::npos);
}

TEST_F(KnowledgeOrganizations, SelectFiltersByTheIdAndTakesTheFirstRowsRole) {
  store_program_sign_in("u-1");
  // Two rows match org-1 with different roles. The first one decides, so the status must say admin
  // although an owner row follows.
  backend().set_rows("kb_organization_members",
                     {membership("org-1", "Admin", "Praxis Nord"), membership("org-1", "owner", "Praxis Nord"),
                      membership("org-2", "owner", "Praxis Süd")});
  test::LogCapture log;
  const auto answer = select("org-1");
  // The command answers with the organisation alone. The role goes into the state and is read
  // through the status.
  EXPECT_EQ(text_of(answer),
            R"({"id":"org-1","name":"Praxis Nord","slug":"Praxis Nord-slug","created_at":"2026-03-01T07:30:00Z"})");
  // The log shows the role as the backend stores it, "Admin", while the status below shows the
  // parsed form, "admin".
  EXPECT_NE(log.text().find("Selected organization: Praxis Nord (role: Admin)"), std::string::npos);
  EXPECT_EQ(sent().at(0).target.find("organization_id=eq.org-1") != std::string::npos, true) << sent().at(0).target;
  EXPECT_EQ(state_.current_organization_id().value(), "org-1");
  // The selection needs no knowledge sign-in: the status shows it beside a null session.
  const Json held = status();
  EXPECT_TRUE(held["session"].is_null());
  EXPECT_EQ(held["current_org"]["id"], "org-1");
  EXPECT_EQ(held["role"], "admin");
}

TEST_F(KnowledgeOrganizations, SelectMapsEachRoleAndReplacesTheSelectionWithFreshValues) {
  store_program_sign_in("u-1");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Admin", "admin"}, {"OWNER", "owner"}, {"member", "viewer"}, {"contributor", "contributor"}};
  for (const auto& [stored, selected] : cases) {
    SCOPED_TRACE(stored);
    // The id stays org-1 in every round while name and role change, so values held over from the
    // round before would be noticed. Selecting the same organisation again must therefore read its
    // row anew.
    backend().set_rows("kb_organization_members", {membership("org-1", stored, "Praxis " + stored)});
    ASSERT_TRUE(select("org-1"));
    EXPECT_EQ(status()["role"], selected);
    EXPECT_EQ(status()["current_org"]["name"], "Praxis " + stored);
  }
}

TEST_F(KnowledgeOrganizations, AFailedSelectionKeepsTheEarlierOne) {
  store_program_sign_in("u-1");
  backend().set_rows("kb_organization_members",
                     {membership("org-1", "owner", "Praxis Nord"), orphan_membership("org-null", true)});
  // A good selection has to exist first, or the comparison below could not tell a kept selection
  // from an empty one.
  ASSERT_TRUE(select("org-1"));
  const Json before = status();
  struct Case {
    std::string org;
    std::function<void()> arrange;
    AppError error;
  };
  // Four ways to fail: no row for the id, a row without its organisation, a refused token and a
  // backend error. The last one answers with a fixed text, so the body "busy" does not reach the
  // caller. The last two use org-1, which would succeed without the scripted answer.
  const std::vector<Case> cases{
      {"org-unknown", [] {}, AppError::validation("Organization not found or not a member")},
      {"org-null", [] {}, AppError::internal("Organization data missing")},
      {"org-1",
       [] {
         backend().script("GET", "/rest/v1/kb_organization_members", {FakeAnswer{401, R"({"message":"JWT"})"}});
       },
       AppError::unauthorized()},
      {"org-1",
       [] {
         backend().script("GET", "/rest/v1/kb_organization_members", {FakeAnswer{503, "busy", "text/plain"}});
       },
       AppError::supabase("Query failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.org);
    // The scripted answer must be in place before the command runs, as it is meant for the very
    // next query.
    c.arrange();
    EXPECT_EQ(answer_of(select(c.org)), error_of(c.error));
    // The whole status is compared, so a failure that changed just the role or just the
    // organisation would show up too.
    EXPECT_EQ(status(), before);
  }
  // By now the scripted failures are used up and the stored rows answer again: org-1 is listed and
  // org-null is left out.
  EXPECT_EQ(answer_of(list()).size(), 1u) << "the organisation-less row is only left out of the list";
}

TEST_F(KnowledgeOrganizations, AfterTheKnowledgeSignOutBothAnswerUnauthorized) {
  store_program_sign_in("u-1");
  backend().set_rows("kb_organization_members", {membership("org-1", "owner", "Praxis Nord")});
  ASSERT_TRUE(select("org-1"));
  // The knowledge sign-out also ends what the program's stored sign-in allowed here: the commands
  // worked before it and are refused after it, although the backend still has the membership row.
  ASSERT_TRUE(run(commands_.sign_out, "knowledge_sign_out"));
  // The first selection has already sent its query, so the record is emptied to let the check
  // below cover just the two refused commands.
  backend().server().clear_requests();
  EXPECT_EQ(answer_of(select("org-1")), error_of(AppError::unauthorized()));
  EXPECT_EQ(answer_of(list()), error_of(AppError::unauthorized()));
  EXPECT_TRUE(sent().empty());
  // Signing out drops the selection as well, and the refused attempt to select must not bring it
  // back.
  EXPECT_FALSE(state_.current_organization_id());
}

TEST_F(KnowledgeOrganizations, RefusesAMissingOrgIdBeforeAnythingIsSent) {
  // With a sign-in stored, the refusal can only be about the argument and not about a missing
  // token.
  store_program_sign_in("u-1");
  // The command is run directly because the select helper accepts strings only. The argument is
  // present here but is a number, which is refused like an invalid one.
  const auto answer = run(commands_.select_org, "knowledge_select_org", {{"orgId", 7}});
  ASSERT_FALSE(answer);
  // The error is a plain JSON string, and just its beginning is compared, so the wording after the
  // command's name stays open.
  EXPECT_TRUE(answer.error().value.get<std::string>().starts_with("invalid args `orgId` for command"));
  EXPECT_TRUE(sent().empty());
}

} // namespace
} // namespace corvella::knowledge_test
