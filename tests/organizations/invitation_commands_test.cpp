// The invitation commands: a direct membership through the fake backend, and the e-mail invitations,
// the person's answers and the open invitations through the fake web platform. What is sent, what is
// answered, how each failure is worded, which ids never leave the process, what the log never holds,
// and that a slow answer completes while a stalled one ends at the stall limit.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_answers.hpp"
#include "commands/organization_commands.hpp"
#include "config/credentials.hpp"
#include "fakes/fake_web_platform.hpp"
#include "organizations/invitations.hpp"
#include "services/services_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::services_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeHttpServer;
using testing::FakeWebPlatform;

constexpr const char* kOrg = "org-1";
// The address sign_in uses by default. Stored invitations with this address belong to the caller;
// those with another one must stay out of reach.
constexpr const char* kMe = "anna@example.test";

// Fills what the tests have in common and leaves invited_by_name unset, which the list of open
// invitations shows as null.
FakeWebPlatform::StoredInvite invite_for(const std::string& email, const std::string& id, const std::string& token) {
  FakeWebPlatform::StoredInvite invite;
  invite.id = id;
  invite.organization_id = kOrg;
  invite.organization_name = "Praxis Nord";
  invite.role = "member";
  invite.email = email;
  invite.invited_by_email = "owner@example.test";
  invite.expires_at = "2026-12-25T09:00:00.000Z";
  invite.token = token;
  return invite;
}

// The lines of a log text that are not at debug level.
std::vector<std::string> non_debug_lines(const std::string& log) {
  // A message that spans several lines is split too, and its later lines count as not being debug
  // unless they carry the mark themselves. That errs on the strict side for the checks that no
  // address appears.
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("[debug]") == std::string::npos) lines.push_back(line);
  return lines;
}

// Runs the commands against two fakes: the shared backend for direct memberships and a web
// platform of the test's own for e-mail invitations. Tests change the URL and limit members, and
// the next command picks them up through access().
class Invitations : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // The member table starts empty, so the row counts in the tests are exact.
    backend().set_rows("kb_organization_members", {});
    web_url_ = web_.base_url();
  }
  void TearDown() override {
    // The backend is not a member of this fixture, so a lookup handler left in place could answer
    // in a later test.
    backend().rpc("kb_lookup_user_by_email", nullptr);
    ServicesTest::TearDown();
  }

  void sign_in(const std::string& user = "u-anna", const std::string& email = kMe) {
    // A fatal failure here leaves only this helper, not the test that called it.
    ASSERT_TRUE(set_supabase_access_token(backend().issue_token(user, email)));
    // Tests count requests from this point on.
    backend().server().clear_requests();
  }

  // The program's access (the token of the keychain), pointed at the fake web platform.
  org::InvitationAccess access() const {
    // Starts from the program's own access, so the token takes its usual path from the credential
    // store; only the address and the limits are replaced.
    org::InvitationAccess access = org::program_invitation_access();
    access.web_url = web_url_;
    access.send_stall_limit = stall_limit_;
    access.answer_limit = answer_limit_;
    access.answer_body_limit = answer_body_limit_;
    return access;
  }

  // Runs one of the organisation commands as the dispatcher would.
  commands::CommandAnswer call(const std::string& name, const Json& args = Json::object()) {
    // Maps command names to the bodies held in commands_. A name that is not listed makes at()
    // throw, so a misspelt command ends the test instead of passing quietly.
    const std::map<std::string, const commands::CommandBody*> bodies{
        {"invite_organization_member", &commands_.invite_organization_member},
        {"create_organization_invite", &commands_.create_organization_invite},
        {"accept_organization_invite", &commands_.accept_organization_invite},
        {"decline_organization_invite", &commands_.decline_organization_invite},
        {"get_pending_organization_invites", &commands_.get_pending_organization_invites},
    };
    commands::CommandContext context{name, "main", nullptr};
    // The reader and the context are locals that live until the body has returned its answer.
    commands::ArgReader reader(name, args);
    return (*bodies.at(name))(context, reader);
  }

  // The command run on its own thread, so a test can wait for it with a bound instead of hanging.
  std::future<commands::CommandAnswer> start(const std::string& name, const Json& args = Json::object()) {
    // Name and arguments are captured by value, because the caller's temporaries may be gone
    // before the thread reads them. The destructor of a future from std::async waits for its task,
    // so dropping the future does not abandon a call that hangs.
    return std::async(std::launch::async, [this, name, args] { return call(name, args); });
  }

  // The error body expected for a network failure with this text.
  static Json network(const std::string& text) { return error_of(AppError::network(text)); }

  // Declared before commands_, so it is destroyed after it.
  FakeWebPlatform web_;
  std::string web_url_;
  // These defaults are far longer than an ordinary test takes; a test about one limit shortens
  // that one and leaves the others out of play.
  std::chrono::milliseconds stall_limit_{30s};
  std::chrono::milliseconds answer_limit_{300s};
  std::chrono::milliseconds answer_body_limit_{60s};
  // The access is passed as a function that reads the fixture's members when called, not as a
  // finished value. Without this, a URL or limit changed inside a test would have no effect on
  // these already built commands.
  commands::OrganizationCommands commands_ =
      commands::make_organization_commands(signed_in_access(), [this] { return access(); });
};

// Slashes are removed only at the end, so a path such as /app stays. In "///" all three go, and
// "/api" is what remains.
TEST(WebApiBaseUrl, EveryTrailingSlashGoesAndApiFollows) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://web.example.com", "https://web.example.com/api"},
      {"https://web.example.com/", "https://web.example.com/api"},
      {"https://web.example.com//", "https://web.example.com/api"},
      {"https://web.example.com/app/", "https://web.example.com/app/api"},
      {"///", "/api"},
  };
  for (const auto& [url, base] : cases) EXPECT_EQ(org::web_api_base_url(url), base) << url;
}

// A direct membership takes two backend requests: look up the user id for the address, then insert
// the member row with that id.
TEST_F(Invitations, ADirectMembershipLooksTheAddressUpAsGivenAndInsertsThreeKeys) {
  sign_in();
  backend().rpc("kb_lookup_user_by_email", [](const Json& params, const httplib::Request&) {
    // Answers with an id only for the exact address, outer spaces and capitals included. A command
    // that trimmed or lowercased it would get null and fail below.
    return FakeAnswer{200, params.at("p_email") == " Bea.Berg@Example.TEST " ? R"("u-bea")" : "null"};
  });
  test::LogCapture log;
  EXPECT_EQ(answer_of(run("invite_organization_member",
                          {{"id", kOrg}, {"input", {{"email", " Bea.Berg@Example.TEST "}, {"role", "Admin"}}}})),
            Json(nullptr));
  auto requests = backend().server().requests();
  // The lookup comes first, because the insert needs the id it returns.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/rest/v1/rpc/kb_lookup_user_by_email");
  EXPECT_EQ(requests[0].body, R"({"p_email":" Bea.Berg@Example.TEST "})");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/rest/v1/kb_organization_members");
  // Exactly these three keys, with the role's capital letter kept; the e-mail address itself is
  // not part of the row.
  EXPECT_EQ(requests[1].body, R"({"organization_id":"org-1","role":"Admin","user_id":"u-bea"})");
  EXPECT_EQ(backend().rows("kb_organization_members"),
            (std::vector<Json>{Json{{"organization_id", kOrg}, {"role", "Admin"}, {"user_id", "u-bea"}}}));
  for (const auto& line : non_debug_lines(log.text())) EXPECT_EQ(line.find("Bea.Berg"), std::string::npos) << line;
  // The log names the length instead of the address: 21 characters plus the space on either side
  // make 23.
  EXPECT_NE(log.text().find("[ORG] invite_organization_member: id=org-1, email_len=23"), std::string::npos);

  // An address without an account: the Config text, and nothing inserted.
  backend().server().clear_requests();
  EXPECT_EQ(answer_of(run("invite_organization_member",
                          {{"id", kOrg}, {"input", {{"email", "bea.berg@example.test"}, {"role", "member"}}}})),
            error_of(AppError::config("No user found with email: bea.berg@example.test")));
  requests = backend().server().requests();
  // Only the lookup went out. The one row counted below is the one inserted in the first part of
  // the test.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/rest/v1/rpc/kb_lookup_user_by_email");
  EXPECT_EQ(backend().rows("kb_organization_members").size(), 1u);

  // A failed lookup is passed on unchanged, and nothing is inserted.
  backend().rpc("kb_lookup_user_by_email", [](const Json&, const httplib::Request&) {
    return FakeAnswer{400, R"({"message":"lookup refused"})"};
  });
  EXPECT_EQ(answer_of(run("invite_organization_member",
                          {{"id", kOrg}, {"input", {{"email", "x@example.test"}, {"role", "member"}}}})),
            error_of(AppError::supabase("lookup refused")));
  EXPECT_EQ(backend().rows("kb_organization_members").size(), 1u);
}

// The address keeps its leading space and its capitals all the way to the web platform, and the
// answer is cut down to the success flag.
TEST_F(Invitations, AnEmailInvitationIsSentAsGivenAndAnsweredWithSuccessAlone) {
  sign_in();
  test::LogCapture log;
  const Json input{{"email", " Bea@Example.TEST"}, {"role", "member"}};
  // Compared as written text, so an additional key in the answer would fail the test.
  EXPECT_EQ(text_of(call("create_organization_invite", {{"id", kOrg}, {"input", input}})), R"({"success":true})");
  const auto requests = web_.invite_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/organizations/org-1/invites");
  EXPECT_EQ(requests[0].body, R"({"email":" Bea@Example.TEST","role":"member"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Only the start is compared, since the token itself is issued while the test runs.
  EXPECT_EQ(requests[0].header("Authorization").rfind("Bearer ey", 0), 0u);
  const auto stored = web_.invites();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].email, " Bea@Example.TEST");
  // The request body names no inviter, so this address can only have come from the token.
  EXPECT_EQ(stored[0].invited_by_email, kMe);
  for (const auto& line : non_debug_lines(log.text())) EXPECT_EQ(line.find("Bea@"), std::string::npos) << line;

  // The same address again: the web platform's 409 and its body reach the person whole.
  EXPECT_EQ(answer_of(call("create_organization_invite", {{"id", kOrg}, {"input", input}})),
            network(R"(Failed to create invite: 409 Conflict - {"error":"already_invited"})"));
  // The refused repeat left the first invitation as the only one.
  EXPECT_EQ(web_.invites().size(), 1u);
}

// The create and accept answers as the web platform may give them, and what the command makes of each.
TEST_F(Invitations, CreateAndAcceptAnswersAreReadAsTheirRecords) {
  sign_in();
  // One scripted answer of the web platform and what the command makes of it.
  struct Case {
    const char* name;
    const char* command;
    FakeAnswer answer;
    std::string expected; // the reply as written, or "error: " and the error body's message
  };
  // Unknown keys are dropped and known ones are written in the command's own order: organizationId
  // comes first in the scripted accept answer, but second in the reply. A 204 counts as success by
  // its status and then fails because there is no body to read. A success flag given as text is
  // refused, not converted.
  const std::vector<Case> cases{
      {"create: 201 with further keys",
       "create_organization_invite",
       {201, R"({"emailSent":false,"success":true,"invite":{"id":"i"}})"},
       R"({"success":true})"},
      {"create: success false", "create_organization_invite", {200, R"({"success":false})"}, R"({"success":false})"},
      {"create: 204 without a body",
       "create_organization_invite",
       {204, ""},
       "error: Failed to parse response: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal at byte 0"},
      {"create: success as text",
       "create_organization_invite",
       {200, R"({"success":"true"})"},
       "error: Failed to parse response: invalid type: string \"true\", expected a boolean"},
      {"create: 500 as plain text",
       "create_organization_invite",
       {500, "mail relay down", "text/plain"},
       "error: Failed to create invite: 500 Internal Server Error - mail relay down"},
      {"accept: both keys",
       "accept_organization_invite",
       {200, R"({"organizationId":"org-9","success":true,"x":1})"},
       R"({"success":true,"organizationId":"org-9"})"},
      {"accept: success false",
       "accept_organization_invite",
       {200, R"({"success":false,"organizationId":"org-9"})"},
       R"({"success":false,"organizationId":"org-9"})"},
      {"accept: without organizationId",
       "accept_organization_invite",
       {200, R"({"success":true})"},
       "error: Failed to parse response: missing field `organizationId`"},
      {"accept: snake_case organization_id",
       "accept_organization_invite",
       {200, R"({"success":true,"organization_id":"org-9"})"},
       "error: Failed to parse response: missing field `organizationId`"},
      {"accept: success as text",
       "accept_organization_invite",
       {200, R"({"success":"yes","organizationId":"o"})"},
       "error: Failed to parse response: invalid type: string \"yes\", expected a boolean"},
      {"accept: 410 with a JSON body",
       "accept_organization_invite",
       {410, R"({"error":"expired"})"},
       R"(error: Failed to accept invite: 410 Gone - {"error":"expired"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the scripted answer of the case before.
    web_.answer_invites(c.answer.status, c.answer.body, c.answer.content_type);
    // The two commands take different arguments; what they contain does not matter, because the
    // answer is scripted.
    const Json args = std::string(c.command) == "create_organization_invite"
                          ? Json{{"id", kOrg}, {"input", {{"email", "b@example.test"}, {"role", "member"}}}}
                          : Json{{"input", {{"token", "invite-token-1"}}}};
    const auto answer = call(c.command, args);
    if (c.expected.starts_with("error: ")) {
      // Skips the 7 characters of "error: " to get the message, then wraps it as the network error
      // body.
      EXPECT_EQ(answer_of(answer), network(c.expected.substr(7)));
    } else {
      EXPECT_EQ(text_of(answer), c.expected);
    }
  }
}

// Two invitations are the caller's and one is someone else's. The same two commands must settle
// the first two and be refused on the third.
TEST_F(Invitations, ThePersonAcceptsOrDeclinesTheirOwnInvitations) {
  sign_in();
  web_.put_invite(invite_for(kMe, "inv-a", "tok-accept-1234567890"));
  web_.put_invite(invite_for(kMe, "inv-d", "tok-decline-1234567890"));
  web_.put_invite(invite_for("someone@example.test", "inv-x", "tok-other-1234567890"));

  test::LogCapture log;
  EXPECT_EQ(text_of(call("accept_organization_invite", {{"input", {{"token", "tok-accept-1234567890"}}}})),
            R"({"success":true,"organizationId":"org-1"})");
  // Declining has nothing to report, so its answer is null and not a success record.
  EXPECT_EQ(call("decline_organization_invite", {{"inviteId", "inv-d"}}).value(), OrderedJson(nullptr));
  auto requests = web_.invite_requests();
  // One request per command, in call order; the checks below rely on these positions.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/invites/accept");
  EXPECT_EQ(requests[0].body, R"({"token":"tok-accept-1234567890"})");
  EXPECT_EQ(requests[1].target, "/api/invites/decline");
  EXPECT_EQ(requests[1].body, R"({"inviteId":"inv-d"})");
  // Accepting and declining both take the invitation off the web platform, so only the other
  // person's is left.
  ASSERT_EQ(web_.invites().size(), 1u);
  EXPECT_EQ(web_.invites()[0].id, "inv-x");

  // Someone else's invitation: the web platform's 404 with its body.
  EXPECT_EQ(answer_of(call("decline_organization_invite", {{"inviteId", "inv-x"}})),
            network(R"(Failed to decline invite: 404 Not Found - {"error":"invite_not_found"})"));
  EXPECT_EQ(answer_of(call("accept_organization_invite", {{"input", {{"token", "tok-other-1234567890"}}}})),
            network(R"(Failed to accept invite: 404 Not Found - {"error":"invite_not_found"})"));
  // The two refusals changed nothing.
  EXPECT_EQ(web_.invites().size(), 1u);

  // A short token is accepted as any other; no token reaches the log, in whole or in part.
  web_.answer_invites(200, R"({"success":true,"organizationId":"org-2"})");
  EXPECT_EQ(answer_of(call("accept_organization_invite", {{"input", {{"token", "tok4"}}}}))["organizationId"], "org-2");
  const std::string text = log.text();
  // These are the beginnings of the tokens, so a log line with a shortened token would be found as
  // well as one with a whole token.
  for (const char* token : {"tok-accept", "tok-other", "tok4"}) EXPECT_EQ(text.find(token), std::string::npos) << token;
  // "tok-accept-" has 11 characters and the digits 10, which makes the 21 logged.
  EXPECT_NE(text.find("[ORG] Accepting invite: token_len=21"), std::string::npos);
  EXPECT_NE(text.find("[ORG] Invite declined: id=inv-d"), std::string::npos);
}

// Reads the list twice, first empty and then with two of the caller's invitations around someone
// else's.
TEST_F(Invitations, PendingInvitationsAreTheCallersInTheWebPlatformsOrder) {
  sign_in();
  test::LogCapture log;
  // No invitations is a successful empty array, not null or an error.
  EXPECT_EQ(text_of(call("get_pending_organization_invites")), "[]");
  EXPECT_NE(log.text().find("[ORG] Pending invites fetched: count=0"), std::string::npos);

  // Only this one has an inviter's name, so the list shows both forms: null for inv-1 and the name
  // for inv-2.
  auto second = invite_for(kMe, "inv-2", "tok-2");
  second.invited_by_name = "Olga Owner";
  web_.put_invite(invite_for(kMe, "inv-1", "tok-1"));
  // Stored between the caller's two, so the test sees both that it is left out and that the order
  // of the others holds.
  web_.put_invite(invite_for("someone@example.test", "inv-x", "tok-x"));
  web_.put_invite(second);
  // Compared as text, which fixes the key order and requires invited_by_name to be written out
  // even when it is null.
  EXPECT_EQ(text_of(call("get_pending_organization_invites")),
            R"([{"id":"inv-1","organization_id":"org-1","organization_name":"Praxis Nord","role":"member",)"
            R"("invited_by_email":"owner@example.test","invited_by_name":null,)"
            R"("expires_at":"2026-12-25T09:00:00.000Z","token":"tok-1"},)"
            R"({"id":"inv-2","organization_id":"org-1","organization_name":"Praxis Nord","role":"member",)"
            R"("invited_by_email":"owner@example.test","invited_by_name":"Olga Owner",)"
            R"("expires_at":"2026-12-25T09:00:00.000Z","token":"tok-2"}])");
  const auto requests = web_.invite_requests();
  // The first request belongs to the empty list above, so the second is the one to look at.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/api/invites/me");
  // A GET has no body and therefore names no content type.
  EXPECT_EQ(requests[1].header("Content-Type"), "");

  // A web platform URL ending in two slashes: one "/" before "api".
  web_url_ = web_.base_url() + "//";
  web_.server().clear_requests();
  EXPECT_TRUE(call("get_pending_organization_invites"));
  ASSERT_EQ(web_.invite_requests().size(), 1u);
  EXPECT_EQ(web_.invite_requests()[0].target, "/api/invites/me");
}

// A single unreadable entry fails the whole list; the readable entry beside it is not returned
// alone.
TEST_F(Invitations, PendingInvitationFailuresAreWordedAndFailTheWholeList) {
  sign_in();
  // Has every required key but no invited_by_name. The failure below names only entry 1, so entry
  // 0 is accepted without that name.
  Json without_token = Json::parse(R"({"id":"i","organization_id":"o","organization_name":"n","role":"member",
                                      "invited_by_email":"e","expires_at":"x","token":"t"})");
  // Copied before the token is erased; the other order would leave no complete entry.
  const Json good = without_token;
  without_token.erase("token");
  // The index in "[1]" counts from 0, so it points at the second entry.
  const std::vector<std::tuple<const char*, FakeAnswer, Json>> cases{
      {"401",
       {401, R"({"error":"unauthorized"})"},
       network(R"(Failed to fetch pending invites: 401 Unauthorized - {"error":"unauthorized"})")},
      {"an object",
       {200, R"({"invites":[]})"},
       network("Failed to parse response: expected an array, found an object")},
      {"one entry without its token",
       {200, Json::array({good, without_token}).dump()},
       network("Failed to parse response: [1]: missing field `token`")},
  };
  for (const auto& [name, reply, expected] : cases) {
    SCOPED_TRACE(name);
    web_.answer_invites(reply.status, reply.body, reply.content_type);
    EXPECT_EQ(answer_of(call("get_pending_organization_invites")), expected);
  }
}

// The organisation id becomes part of the request path, so it has to stay exactly one segment of
// it.
TEST_F(Invitations, AnIdThatIsNotOnePathSegmentNeverLeavesTheProcess) {
  sign_in();
  // An empty id would leave an empty segment, and encoding cannot help with "." and "..": URL
  // rules resolve them as path steps, so "/api/organizations/../invites" would turn into
  // "/api/invites". They are refused before a request is built.
  for (const char* id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(answer_of(call("create_organization_invite",
                             {{"id", id}, {"input", {{"email", "b@example.test"}, {"role", "member"}}}})),
              error_of(AppError::validation("Invalid organization id")));
  }
  EXPECT_TRUE(web_.server().requests().empty());

  // Any other id is one encoded segment: it adds no segment, query or fragment.
  for (const std::string id : {"a/b", "../x", "o?x=1#f", "ä b"}) {
    SCOPED_TRACE(id);
    // Cleared in each round, so the count of one and the index 0 below refer to this id alone.
    web_.server().clear_requests();
    EXPECT_EQ(text_of(call("create_organization_invite",
                           {{"id", id}, {"input", {{"email", "b@example.test"}, {"role", "member"}}}})),
              R"({"success":true})");
    ASSERT_EQ(web_.invite_requests().size(), 1u);
    const std::string target = web_.invite_requests()[0].target;
    // An unescaped "?" or "#" would end the path early and turn the rest of the id into a query or
    // fragment.
    EXPECT_EQ(target.find_first_of("?#"), std::string::npos) << target;
    EXPECT_EQ(target, "/api/organizations/" + percent_encode_path_segment(id) + "/invites");
    // The fake got back the very id that was given, so encoding lost nothing, including the space
    // and the letter outside ASCII.
    EXPECT_EQ(web_.invites().back().organization_id, id);
  }
}

// Runs in two halves: well-formed arguments without a sign-in, then a sign-in with wrongly named
// keys.
TEST_F(Invitations, NothingIsSentWithoutASignInOrWithBadArguments) {
  // All arguments here are complete, so the missing sign-in is the only reason left to refuse.
  const std::vector<std::pair<const char*, Json>> commands{
      {"create_organization_invite", {{"id", kOrg}, {"input", {{"email", "b@x"}, {"role", "member"}}}}},
      {"accept_organization_invite", {{"input", {{"token", "t"}}}}},
      {"decline_organization_invite", {{"inviteId", "i"}}},
      {"get_pending_organization_invites", Json::object()},
      {"invite_organization_member", {{"id", kOrg}, {"input", {{"email", "b@x"}, {"role", "member"}}}}},
  };
  for (const auto& [name, args] : commands) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer_of(call(name, args)), error_of(AppError::unauthorized()));
  }

  sign_in();
  // Each entry misnames one key, by spelling or only by case ("Email"). An absent top-level key
  // and an absent field inside input are worded differently.
  const std::vector<std::tuple<const char*, Json, std::string>> bad{
      {"create_organization_invite",
       {{"organizationId", kOrg}, {"input", {{"email", "b@x"}, {"role", "member"}}}},
       "command create_organization_invite missing required key id"},
      {"create_organization_invite",
       {{"id", kOrg}, {"input", {{"Email", "b@x"}, {"role", "member"}}}},
       "invalid args `input` for command `create_organization_invite`: missing field `email`"},
      {"accept_organization_invite",
       {{"input", {{"inviteToken", "t"}}}},
       "invalid args `input` for command `accept_organization_invite`: missing field `token`"},
      {"decline_organization_invite",
       {{"invite_id", "i"}},
       "command decline_organization_invite missing required key inviteId"},
      {"invite_organization_member",
       {{"id", kOrg}, {"input", {{"email", "b@x"}, {"userRole", "member"}}}},
       "invalid args `input` for command `invite_organization_member`: missing field `role`"},
  };
  for (const auto& [name, args, message] : bad) {
    SCOPED_TRACE(message);
    const auto answer = call(name, args);
    ASSERT_FALSE(answer);
    // An argument failure is a plain string and not an error record, so the value is compared
    // directly.
    EXPECT_EQ(answer.error().value, Json(message));
  }
  // This list was not cleared at any point of the test, so it covers both halves; sign_in cleared
  // the backend's list, so the next check covers the second half.
  EXPECT_TRUE(web_.server().requests().empty());
  EXPECT_TRUE(backend().server().requests().empty());
}

// No limit for the whole call, but a stall limit and an answer limit: the answers below take longer
// than either. A change that went out and got no answer is not confirmed, never failed; a read fails.
TEST_F(Invitations, ASlowAnswerCompletesWhereAStalledOneEndsNotConfirmed) {
  sign_in();
  // Both are set before the first command, which reads them through access(). The answer's body
  // limit keeps its 60 s and plays no part here.
  stall_limit_ = 1s;
  answer_limit_ = 1s;
  const std::string list = R"([{"id":"inv-1","organization_id":"org-1","organization_name":"Praxis Nord",)"
                           R"("role":"member","invited_by_email":"owner@example.test",)"
                           R"("expires_at":"2026-12-25T09:00:00.000Z","token":"tok-1"}])";
  // A bound far beyond the stall limit, only so a regression fails instead of hanging the suite: the
  // held answer is then released by stopping the fake.
  const auto finished = [this](std::future<commands::CommandAnswer>& running) {
    // Waits with a bound instead of calling get() at once, which would block for as long as the
    // answer is held.
    if (running.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the call was still waiting after 30 s";
      // Stopping the fake lets the held call end, so that get() below can return.
      web_.server().stop();
    }
    return running.get();
  };

  // Eight pieces, one every 400 ms: 2.8 s in all, never a second without data.
  web_.answer_invites_with(web_.server().pieces(FakeHttpServer::split_at(list, {20, 40, 60, 80, 100, 120, 140}),
                                                "application/json", false, 400ms));
  const auto started = std::chrono::steady_clock::now();
  auto slow = start("get_pending_organization_invites");
  const auto slow_answer = finished(slow);
  // Shows that the call really outlasted both limits of 1 s; an answer that came at once would
  // prove nothing.
  EXPECT_GT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(answer_of(slow_answer)[0]["id"], "inv-1");

  // One way of holding back the answer, the command that meets it, and how its failure must begin.
  struct Case {
    const char* name;
    FakeHttpServer::Handler handler;
    const char* command;
    Json args;
    const char* failure;
  };
  // The first case is a read, which can simply be reported as failed. The others are changes: the
  // web platform may have carried them out before falling silent, so they are reported as not
  // confirmed.
  const std::vector<Case> cases{
      {"no answer at all", web_.server().stall(), "get_pending_organization_invites", Json::object(),
       "Failed to fetch pending invites: "},
      {"the head and a first byte",
       web_.server().sse_chunks({"{"}, /*stall_after=*/true),
       "create_organization_invite",
       {{"id", kOrg}, {"input", {{"email", "b@example.test"}, {"role", "member"}}}},
       "Invite not confirmed: the request was sent, but no complete answer came ("},
      {"no create answer",
       web_.server().stall(),
       "create_organization_invite",
       {{"id", kOrg}, {"input", {{"email", "c@example.test"}, {"role", "member"}}}},
       "Invite not confirmed: the request was sent, but no complete answer came ("},
      {"no accept answer",
       web_.server().stall(),
       "accept_organization_invite",
       {{"input", {{"token", "t"}}}},
       "Accept not confirmed: the request was sent, but no complete answer came ("},
      {"no decline answer",
       web_.server().stall(),
       "decline_organization_invite",
       {{"inviteId", "inv-1"}},
       "Decline not confirmed: the request was sent, but no complete answer came ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web_.answer_invites_with(c.handler);
    // Makes the count at the end of the round apply to this case only.
    web_.server().clear_requests();
    const auto began = std::chrono::steady_clock::now();
    auto stalled = start(c.command, c.args);
    const Json error = answer_of(finished(stalled));
    // The call waited for its limit and did not give up early for some other reason.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);
    ASSERT_EQ(error["code"], "NETWORK_ERROR") << error;
    const std::string text = error["message"].get<std::string>();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check;
    // the cause in parentheses is left open.
    EXPECT_EQ(text.rfind("Network error: " + std::string(c.failure), 0), 0u) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
    // Exactly one request: the command does not send again by itself, which for a change could
    // mean doing it twice.
    EXPECT_EQ(web_.invite_requests().size(), 1u);
  }
}

// An answer that has begun must arrive whole within its limit, however its bytes come: one that
// trickles a byte every 50 ms (never a stall) ends there, and a change it answers is not confirmed.
TEST_F(Invitations, AnAnswerTricklingAByteAtATimeEndsAtItsBodyLimit) {
  sign_in();
  // Only this limit is shortened. The stall limit stays at 30 s and the answer limit at 300 s, so
  // neither can end the call first.
  answer_body_limit_ = 1s;
  // The 200 leading spaces are allowed JSON whitespace and only lengthen the answer: with the 14
  // characters of the object it has 214 bytes.
  const std::string answer = std::string(200, ' ') + R"({"id":"inv-9"})";
  std::vector<std::size_t> every_byte;
  // Cuts after every byte but the last, 213 cuts in all. At 50 ms each the answer would take about
  // 10.6 s.
  for (std::size_t at = 1; at < answer.size(); ++at) every_byte.push_back(at);
  web_.answer_invites_with(
      web_.server().pieces(FakeHttpServer::split_at(answer, every_byte), "application/json", false, 50ms));
  const auto started = std::chrono::steady_clock::now();
  auto running =
      start("create_organization_invite", {{"id", kOrg}, {"input", {{"email", "t@example.test"}, {"role", "member"}}}});
  // Bounded, so a call that hangs is reported here before get() could block on it.
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  const Json error = answer_of(running.get());
  // Less than the 10.6 s the full answer needs, so the call must have ended before the last byte;
  // the distance from 1 s leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  ASSERT_EQ(error["code"], "NETWORK_ERROR") << error;
  const std::string text = error["message"].get<std::string>();
  EXPECT_EQ(text.rfind("Network error: Invite not confirmed: the request was sent, but no complete answer came (", 0),
            0u)
      << text;
  // The 1000 ms are the limit set above, which shows that this limit ended the call and not a
  // stall.
  EXPECT_NE(text.find("the answer's body did not arrive whole within 1000 ms"), std::string::npos) << text;
}

} // namespace
} // namespace corvella::services_test
