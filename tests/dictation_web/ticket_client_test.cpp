// The ticket, relay-pass and release calls and the relay's health check against the fake web platform
// on 127.0.0.1: which answer gives which TicketError, the exact requests, a base with a path of its
// own, no answer at all (a closed port, a closed connection, an answer slower than the limit), the five
// answers of dictation_service, and that no token reaches the log.

#include <gtest/gtest.h>

#include <chrono>

#include "dictation/web/ticket.hpp"
#include "dictation_web_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::dictation_test {
namespace {

using namespace std::chrono_literals;
using namespace corvella::dictation;
using C = TicketError::Case;

// A complete, readable ticket. Paired with status 200 in the table below it still fails, because a
// ticket is expected with 201.
constexpr const char* kTicket = R"({"sessionId":"s-1","grantedSeconds":120,"expiresAt":"2026-12-19T10:00:00Z"})";
// Differs from kToken, so a test can tell which token went to which host. Both contain the word
// SECRET, so one search of the log covers the two.
constexpr const char* kRelayToken = "relay-SECRET-0815";

// Takes the base without a check, so the access must carry an address that can be parsed. The
// closed-port addresses qualify, since they are well formed.
WebUrl base_of(const DictationAccess& access) {
  return *access.base();
}

// Without a token the idToken key is left out altogether; a key holding null is another form and
// has its own check in the strict record test.
std::string pass_for(const std::string& relay_url, bool with_token = true) {
  Json pass{{"relayUrl", relay_url}, {"expiresAt", "2026-12-19T10:00:00Z"}};
  if (with_token) pass["idToken"] = kRelayToken;
  return pass.dump();
}

// These helpers hand kToken to the calls directly and take just the client and the base from the
// access. The access's own token source is not asked here, so a signed-out access would not show a
// missing sign-in; dictation_service is what covers that.
class TicketCalls : public DictationWebTest {
 protected:
  Result<Ticket, TicketError> ticket(const DictationAccess& access) {
    // These fixed values are the ones the exact request body is compared with further down.
    return request_ticket(kToken, *access.http, base_of(access), TicketRequest{"org-1", Language::De, true});
  }
  Result<RelayPass, TicketError> pass(const DictationAccess& access) {
    return request_relay_pass(kToken, *access.http, base_of(access));
  }
  // The limit is passed with the call, next to a client that has a limit of its own, so a test can
  // set the two apart.
  Result<bool, TicketError> release(const DictationAccess& access, std::chrono::milliseconds limit = 10s) {
    return release_ticket(limit, *access.http, base_of(access), kToken, "s-1");
  }
};

TEST_F(TicketCalls, EachStatusGivesItsTicketError) {
  struct Case {
    Call call;
    int status;
    std::string body;
    TicketError expected;
  };
  // Each call has one success status: 201 for the ticket, 200 for the pass and the release. For a
  // 429 the kind inside `details` comes first, so user_day outside and org_month inside gives
  // OrgMonth. Empty or null details fall back to the outer kind, but an inner kind that is not
  // known gives Unknown without falling back. A body that is no JSON, a kind that is no string and
  // a key given twice end as Unknown too, so the quota error itself is kept.
  const std::vector<Case> cases{
      {Call::Ticket, 200, kTicket, TicketError::server(200)},
      {Call::RelayPass, 204, "", TicketError::server(204)},
      {Call::Release, 204, "", TicketError::server(204)},
      {Call::Release, 201, R"({"released":true})", TicketError::server(201)},
      {Call::Ticket, 400, "", TicketError::of(C::Invalid)},
      {Call::Ticket, 415, "", TicketError::of(C::Invalid)},
      {Call::RelayPass, 401, "", TicketError::of(C::Unauthorized)},
      {Call::RelayPass, 404, R"({"error":"not_found"})", TicketError::of(C::FeatureUnavailable)},
      {Call::Ticket, 403, "", TicketError::server(403)},
      {Call::Ticket, 405, "", TicketError::server(405)},
      {Call::Release, 500, "", TicketError::server(500)},
      {Call::Ticket, 429, R"({"kind":"user_day","details":{"kind":"org_month"}})",
       TicketError::quota_of(QuotaKind::OrgMonth)},
      {Call::Ticket, 429, R"({"kind":"user_day","details":{}})", TicketError::quota_of(QuotaKind::UserDay)},
      {Call::Ticket, 429, R"({"kind":"user_day","details":null})", TicketError::quota_of(QuotaKind::UserDay)},
      {Call::Ticket, 429, R"({"kind":"budget"})", TicketError::quota_of(QuotaKind::Budget)},
      {Call::Ticket, 429, R"({"kind":"paused"})", TicketError::quota_of(QuotaKind::Paused)},
      {Call::Ticket, 429, R"({"details":{"kind":"in_flight"},"extra":[1]})",
       TicketError::quota_of(QuotaKind::InFlight)},
      {Call::Ticket, 429, R"({"kind":"user_day","details":{"kind":"brand_new"}})",
       TicketError::quota_of(QuotaKind::Unknown)},
      {Call::Ticket, 429, R"({"kind":"seat"})", TicketError::quota_of(QuotaKind::Unknown)},
      {Call::Ticket, 429, R"({})", TicketError::quota_of(QuotaKind::Unknown)},
      {Call::Ticket, 429, "slow down", TicketError::quota_of(QuotaKind::Unknown)},
      {Call::Ticket, 429, R"({"kind":5})", TicketError::quota_of(QuotaKind::Unknown)},
      {Call::Ticket, 429, R"({"kind":"budget","kind":"paused"})", TicketError::quota_of(QuotaKind::Unknown)},
  };
  const auto access = access_with();
  for (const auto& c : cases) {
    web().answer(c.call, {c.status, c.body});
    // Filled by exactly one of the three checks below. A row with another call would leave it
    // empty, and the failure message reads its name.
    std::optional<TicketError> got;
    if (c.call == Call::Ticket) got = ticket(access).error();
    if (c.call == Call::RelayPass) got = pass(access).error();
    if (c.call == Call::Release) got = release(access).error();
    EXPECT_EQ(got, c.expected) << c.status << " " << c.body << " gave " << got->name();
  }
  // The kind is available as text too, in the spelling the web platform uses.
  EXPECT_EQ(TicketError::quota_of(QuotaKind::Paused).kind(), "paused");
}

TEST_F(TicketCalls, OnlyAStrictRecordIsAnAnswer) {
  // The flag says whether the body can be read. Further keys and zero seconds are fine, and
  // expiresAt is taken as plain text, so "x" passes. 4294967296 is one more than an unsigned
  // 32-bit number can hold and is refused, like a negative number, a fraction, a null or a
  // repeated key. White space after the object is allowed, a second JSON value is not.
  const std::vector<std::pair<std::string, bool>> tickets{
      {kTicket, true},
      {R"({"sessionId":"s-1","grantedSeconds":0,"expiresAt":"x","more":{"a":1}})", true},
      {R"({"sessionId":"s-1","expiresAt":"2026-12-19T10:00:00Z"})", false},
      {R"({"sessionId":"s-1","grantedSeconds":-1,"expiresAt":"2026-12-19T10:00:00Z"})", false},
      {R"({"sessionId":"s-1","grantedSeconds":1.5,"expiresAt":"2026-12-19T10:00:00Z"})", false},
      {R"({"sessionId":"s-1","grantedSeconds":4294967296,"expiresAt":"x"})", false},
      {R"({"sessionId":null,"grantedSeconds":1,"expiresAt":"x"})", false},
      {R"({"sessionId":"a","sessionId":"b","grantedSeconds":1,"expiresAt":"x"})", false},
      {std::string(kTicket) + " \n", true},
      {std::string(kTicket) + " {}", false},
  };
  const auto access = access_with();
  for (const auto& [body, readable] : tickets) {
    // The status is the right one in every row, so the body alone decides.
    web().answer(Call::Ticket, {201, body});
    const auto got = ticket(access);
    EXPECT_EQ(got.has_value(), readable) << body;
    // There is an error to read only when the body was refused.
    if (!readable) {
      EXPECT_EQ(got.error(), TicketError::of(C::Unreadable)) << body;
    }
  }
  web().answer(Call::Ticket, {201, kTicket});
  EXPECT_EQ(ticket(access).value(), (Ticket{"s-1", 120, "2026-12-19T10:00:00Z"}));

  // A null token is read like no token at all. The next answer shows that a token of the wrong
  // type makes the whole pass unreadable and is not treated as absent.
  web().answer(Call::RelayPass, {200, R"({"relayUrl":"wss://r.example.com","idToken":null,"expiresAt":"x"})"});
  EXPECT_EQ(pass(access).value(), (RelayPass{"wss://r.example.com", std::nullopt, "x"}));
  web().answer(Call::RelayPass, {200, R"({"relayUrl":"wss://r.example.com","idToken":7,"expiresAt":"x"})"});
  EXPECT_EQ(pass(access).error(), TicketError::of(C::Unreadable));
  // The platform saying that nothing was released is still a readable answer: the call succeeds
  // and its value is false.
  web().answer(Call::Release, {200, R"({"released":false})"});
  EXPECT_EQ(release(access).value(), false);
  web().answer(Call::Release, {200, R"({"released":"yes"})"});
  EXPECT_EQ(release(access).error(), TicketError::of(C::Unreadable));
}

TEST_F(TicketCalls, TheRequestsAreExactlyWhatThePlatformIsSent) {
  const auto access = access_with();
  web().answer(Call::Ticket, {201, kTicket});
  web().answer(Call::RelayPass, {200, pass_for("wss://relay.example.com/v1")});
  web().answer(Call::Release, {200, R"({"released":true})"});
  ASSERT_TRUE(ticket(access));
  ASSERT_TRUE(pass(access));
  // Tests whether there is an answer, not what it says; a release answered with false would pass
  // here as well.
  ASSERT_TRUE(release(access));
  const auto sent = web().requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/dictation/ticket");
  // Compared as text, so the keys must keep this order, which is not alphabetical.
  EXPECT_EQ(sent[0].body, R"({"organizationId":"org-1","language":"de","medical":true})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].target, "/api/dictation/relay-pass");
  EXPECT_EQ(sent[1].body, "");
  // A GET without a body announces no content type.
  EXPECT_EQ(sent[1].header("Content-Type"), "");
  EXPECT_EQ(sent[2].target, "/api/dictation/release");
  EXPECT_EQ(sent[2].body, R"({"sessionId":"s-1"})");
  for (const auto& request : sent) EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(TicketCalls, ABaseWithAPathOfItsOwnStillReachesTheAbsolutePaths) {
  // The base has a path, a query and a fragment. None of the three may reach the request, whose
  // target is the bare call path.
  const auto access = access_with(5s, fakes().web.base_url() + "/app/folder/?tenant=7#top");
  web().answer(Call::Ticket, {201, kTicket});
  ASSERT_TRUE(ticket(access));
  const auto sent = web().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/dictation/ticket");
}

TEST_F(TicketCalls, NoAnswerIsNoAnswerWithOneWarningNamingTheCallAndTheStage) {
  test::LogCapture log;
  const auto closed = access_with(5s, "http://127.0.0.1:" + std::to_string(closed_port()));
  EXPECT_EQ(pass(closed).error(), TicketError::of(C::NoAnswer));
  // The line names the stage that failed. With nobody listening it is the connect stage, before a
  // request could be sent.
  auto warnings = lines_with(log.text(), "[DICTATION] relay pass send failed: connect");
  ASSERT_EQ(warnings.size(), 1u) << log.text();
  // 111 is the number Linux gives a refused connection, so this text holds on Linux only.
  EXPECT_NE(warnings[0].find("Connection refused (os error 111) → NoAnswer"), std::string::npos) << warnings[0];

  // Here the connection is made and then dropped without an answer, so the stage in the log is the
  // request and no longer connect.
  web().answer(Call::Ticket, testing::FakeDictationWeb::closing());
  EXPECT_EQ(ticket(access_with()).error(), TicketError::of(C::NoAnswer));
  EXPECT_EQ(lines_with(log.text(), "[DICTATION] ticket send failed: request").size(), 1u) << log.text();
}

TEST_F(TicketCalls, AnAnswerSlowerThanTheLimitIsNoAnswer) {
  test::LogCapture log;
  web().answer(Call::RelayPass, {200, pass_for("wss://relay.example.com"), 3s});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(pass(access_with(300ms)).error(), TicketError::of(C::NoAnswer));
  // 2500 ms is less than the 3 s the answer takes, so this fails if the call waits for the answer
  // instead of stopping at 300 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  // A limit that runs out while waiting for the answer is logged with both words, the reason and
  // the stage.
  EXPECT_EQ(lines_with(log.text(), "[DICTATION] relay pass send failed: timeout+request").size(), 1u) << log.text();

  // The release's limit is the caller's, not the client's.
  web().answer(Call::Release, {200, R"({"released":true})", 3s});
  const auto release_started = std::chrono::steady_clock::now();
  // If the client's 10 s counted, the answer would arrive after 3 s and the release would succeed.
  EXPECT_EQ(release(access_with(10s), 300ms).error(), TicketError::of(C::NoAnswer));
  EXPECT_LT(std::chrono::steady_clock::now() - release_started, 2500ms);
}

// Adds a second server that plays the relay, so that requests to the platform and to the relay are
// recorded apart from each other.
class DictationServiceAnswers : public TicketCalls {
 protected:
  // The base set-up has to run as well, since it empties the platform's shared request list. The
  // relay must be started before a test asks for its address, because the address contains its
  // port.
  void SetUp() override {
    TicketCalls::SetUp();
    relay_.start();
  }
  // The path and the query are there to be dropped: the health check has to ask for /health on the
  // same host and port.
  std::string relay_url() const { return "ws://127.0.0.1:" + std::to_string(relay_.port()) + "/v1/relay?x=1"; }
  void relay_answers(Answer answer) {
    // Called again within one test, this has to take the place of the earlier answer; the table
    // below relies on that for each row.
    relay_.route("GET", "/health", testing::FakeDictationWeb::handler(relay_, answer));
  }

  // Belongs to one test and starts with no requests, unlike the platform fake, which the whole
  // program shares.
  testing::FakeHttpServer relay_;
};

TEST_F(DictationServiceAnswers, SignedOutAsksNobody) {
  EXPECT_EQ(dictation_service(signed_out_access()), Service::SignedOut);
  EXPECT_TRUE(fakes().web.server().requests().empty());
}

TEST_F(DictationServiceAnswers, ThePassAndThenTheRelaysHealthDecide) {
  struct Case {
    Answer pass;
    Answer health;
    Service expected;
  };
  // The pass is judged first: 404 means not offered, 401 signed out, a dropped connection
  // unreachable, and another failure or an unreadable pass failed. With a good pass the health
  // answer decides, and there only 200 counts, so 204 is a failure. An answer after 3 s is
  // unreachable, as the limit is 500 ms. A plain ws address on a host other than this machine
  // fails although the health answer would be good.
  const std::vector<Case> cases{
      {{200, pass_for(relay_url())}, {200, "{}"}, Service::Offered},
      {{404, ""}, {200, ""}, Service::NotOffered},
      {{401, ""}, {200, ""}, Service::SignedOut},
      {{200, pass_for(relay_url())}, testing::FakeDictationWeb::closing(), Service::Unreachable},
      {{200, pass_for(relay_url())}, {200, "", 3s}, Service::Unreachable},
      {{200, pass_for(relay_url())}, {204, ""}, Service::Failed},
      {{200, pass_for(relay_url())}, {503, ""}, Service::Failed},
      {{200, pass_for("ws://relay.example.com/v1")}, {200, ""}, Service::Failed},
      {{200, R"({"relayUrl":1})"}, {200, ""}, Service::Failed},
      {{429, R"({"kind":"budget"})"}, {200, ""}, Service::Failed},
      {{500, ""}, {200, ""}, Service::Failed},
      {testing::FakeDictationWeb::closing(), {200, ""}, Service::Unreachable},
  };
  for (const auto& c : cases) {
    web().answer(Call::RelayPass, c.pass);
    relay_answers(c.health);
    // The count below is for this row alone, so the requests of the row before must go. The
    // platform's list is kept, because it is checked for all rows after the loop.
    relay_.clear_requests();
    EXPECT_EQ(dictation_service(access_with(500ms)), c.expected) << c.pass.status << " " << c.pass.body;
    // The relay's token goes only to the relay's own host, and only to an address the rule allows.
    const bool health_asked = c.pass.status == 200 && c.pass.body.find("127.0.0.1") != std::string::npos;
    // A health request that gets no answer, or a late one, has still been received, so those rows
    // expect one request too.
    EXPECT_EQ(relay_.requests().size(), health_asked ? 1u : 0u) << c.pass.body;
    for (const auto& request : relay_.requests()) {
      EXPECT_EQ(request.target, "/health");
      EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kRelayToken);
    }
  }
  // The other direction: the platform gets the person's token in every row and never the relay's.
  for (const auto& request : web().requests())
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(DictationServiceAnswers, APassWithoutTokenAsksWithoutAuthorization) {
  web().answer(Call::RelayPass, {200, pass_for(relay_url(), false)});
  relay_answers({200, ""});
  EXPECT_EQ(dictation_service(access_with()), Service::Offered);
  ASSERT_EQ(relay_.requests().size(), 1u);
  // Counts the header instead of reading it, so that an empty Authorization header would fail as
  // well.
  EXPECT_EQ(relay_.requests()[0].headers.count("Authorization"), 0u);
}

TEST_F(DictationServiceAnswers, ARelayThatDoesNotAnswerLogsOneLineAndNoToken) {
  test::LogCapture log;
  // The pass is fine but its relay port is closed, so the health check fails while connecting. The
  // second case below reaches the relay and runs into the limit, which gives the other reason in
  // the log.
  web().answer(Call::RelayPass, {200, pass_for("ws://127.0.0.1:" + std::to_string(closed_port()) + "/r")});
  EXPECT_EQ(dictation_service(access_with()), Service::Unreachable);
  relay_answers({200, "", 3s});
  web().answer(Call::RelayPass, {200, pass_for(relay_url())});
  EXPECT_EQ(dictation_service(access_with(300ms)), Service::Unreachable);
  EXPECT_EQ(lines_with(log.text(), "[DICTATION] relay health: no answer (connect)").size(), 1u) << log.text();
  EXPECT_EQ(lines_with(log.text(), "[DICTATION] relay health: no answer (timeout)").size(), 1u) << log.text();
  // Now the pass itself gets no answer, so this failure is logged by another step and its line is
  // included in the token check below.
  web().answer(Call::RelayPass, testing::FakeDictationWeb::closing());
  EXPECT_EQ(dictation_service(access_with()), Service::Unreachable);
  // Without this an empty log would pass the token check that follows.
  EXPECT_FALSE(log.text().empty());
  EXPECT_EQ(log.text().find("SECRET"), std::string::npos) << log.text();
}

} // namespace
} // namespace corvella::dictation_test
