// The change-block send: the tests a block passes before anything leaves the program (in their order,
// the first failing change deciding), the request's address, headers and body, and what a send reports,
// against a fake server on 127.0.0.1.

#include "forms/change_send.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "connections/server_status.hpp"
#include "corvella/build_settings.hpp"
#include "fakes/fake_http_server.hpp"
#include "vireon_change/send_block.hpp"

namespace corvella::forms {
namespace {

using ::vireon::change::Change;
using namespace std::chrono_literals;

constexpr std::string_view kClient = "corvella/0.2.14/ab@example.com";

// A change that passes every test of the block as it stands. Tests spoil one field of it, so a
// refusal can be traced to that field.
Change entry(std::string class_name = "Formulartyp", std::string kind = "Insert") {
  Change c;
  c.class_ = std::move(class_name);
  c.changeClass = std::move(kind);
  c.propertiesAsJSON = R"({"ident":-1})";
  c.time = "2025-03-04 09:15:02 +0100";
  c.changeID = 1;
  c.userKuerzel = "ab@example.com";
  c.clientId = std::string(kClient);
  return c;
}

// Returns nullopt for a block that was prepared, so an unexpected success shows up as a mismatch
// and not as a read of a missing error.
std::optional<std::string_view> refusal(const Result<PreparedPut, LiveCode>& put) {
  if (put) return std::nullopt;
  return put.error().code;
}

// One host rule for the status check and the send: a host is taken exactly when the database
// connection could reach it, and both requests then go to the same address.
TEST(ChangeSend, TheStatusCheckAndTheSendTakeTheSameHosts) {
  struct Case {
    std::string host;
    std::optional<std::string> base; // none: send_bad_host
  };
  // Outer blanks are trimmed and one trailing dot is kept. A name with umlauts is turned into its
  // lower-case ASCII form, while a plain ASCII name keeps its case. An IPv6 address gets its
  // brackets here, so one that already has them is refused, and the % before a zone becomes %25 in
  // the URL. The 64-letter label is one over the DNS limit of 63.
  const std::vector<Case> cases{
      {"  praxis-server \t", "http://praxis-server:8080/vireon_live"},
      {"192.168.1.20", "http://192.168.1.20:8080/vireon_live"},
      {"PRAXIS_SERVER", "http://PRAXIS_SERVER:8080/vireon_live"},
      {"praxis-server.", "http://praxis-server.:8080/vireon_live"},
      {"praxis.example.de.", "http://praxis.example.de.:8080/vireon_live"},
      {"m\xc3\xbcnchen-praxis.de", "http://xn--mnchen-praxis-wob.de:8080/vireon_live"},
      {"PRAXIS.M\xc3\x9cNCHEN.DE", "http://praxis.xn--mnchen-3ya.de:8080/vireon_live"},
      {"fe80::1", "http://[fe80::1]:8080/vireon_live"},
      {"::1", "http://[::1]:8080/vireon_live"},
      {"fe80::1%eth0", "http://[fe80::1%25eth0]:8080/vireon_live"},
      {"praxis-server:8080", std::nullopt},
      {"http://praxis-server", std::nullopt},
      {"admin@praxis-server", std::nullopt},
      {"praxis/server", std::nullopt},
      {"praxis server", std::nullopt},
      {"[fe80::1]", std::nullopt},
      {"fe80::1%", std::nullopt},
      {"fe80::1%eth0/x", std::nullopt},
      {"-oProxyCommand", std::nullopt},
      {"host-.example", std::nullopt},
      {"praxis..server", std::nullopt},
      {"praxis-server..", std::nullopt},
      {"a\xffb", std::nullopt},
      {std::string(64, 'a') + ".de", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto base = connections::base_url_for_host(c.host);
    // Both functions get the raw host, untrimmed, so each has to apply the host rule itself.
    const auto put = prepare(c.host, {entry()}, "0.2.14");
    if (c.base) {
      ASSERT_TRUE(base);
      EXPECT_EQ(*base, *c.base);
      ASSERT_TRUE(put) << put.error().code;
      EXPECT_EQ(put->url, *c.base + "/change/commitBlockAtomic");
    } else {
      EXPECT_FALSE(base);
      EXPECT_EQ(refusal(put), "send_bad_host");
      // Refused before anything is sent, with the same code.
      EXPECT_EQ(connections::server_status(c.host).error_code, std::optional<std::string>("send_bad_host"));
    }
  }
}

// The key sent in "x-api-key" is the installation's setting; the program's default stands in while
// the setting is absent, unreadable or not of the key's form (6 lower-case letters).
TEST(ChangeSend, TheKeyComesFromTheInstallationsSetting) {
  const std::string fallback = build::kPracticeServerKey;
  // Builds a configuration that differs from the defaults in the key alone.
  const auto with = [](std::optional<std::string> key) {
    AppConfig config = AppConfig::defaults();
    config.practice_server_api_key = std::move(key);
    return AppResult<AppConfig>(std::move(config));
  };
  EXPECT_EQ(connections::practice_server_api_key(with("mnopqr")), "mnopqr");
  EXPECT_EQ(connections::practice_server_api_key(with(std::nullopt)), fallback);
  // "abcdef"-like length is not enough: "ABCDEF", "abc de" and "abcd\r\n" are all 6 characters
  // long and still fall back. A CR LF let through would end the header line early.
  for (const std::string bad : {"", "abcde", "abcdefg", "ABCDEF", "abc de", "abcd\r\n"}) {
    EXPECT_EQ(connections::practice_server_api_key(with(bad)), fallback) << bad;
  }
  EXPECT_EQ(connections::practice_server_api_key(AppResult<AppConfig>(fail(AppError::file("unreadable")))), fallback);

  connections::PracticeServerAccess access;
  access.api_key = "mnopqr";
  // The key is no part of the prepared request. It joins when headers() is given the access, so
  // one prepared request can go out with whatever key is then in force.
  const auto put = prepare("praxis", {entry()}, "0.2.14");
  ASSERT_TRUE(put);
  const auto sent = headers(*put, access);
  // The size is asserted first because the next lines index into the list.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(std::string(sent[1].first), "x-api-key");
  EXPECT_EQ(sent[1].second, "mnopqr");
}

TEST(ChangeSend, TheEndpointDropsEveryTrailingSlash) {
  // All three bases give the same address, so a base ending in "///" still leaves one slash before
  // "change".
  for (const std::string base :
       {"http://h:8080/vireon_live", "http://h:8080/vireon_live/", "http://h:8080/vireon_live///"}) {
    EXPECT_EQ(::vireon::change::endpoint(base), "http://h:8080/vireon_live/change/commitBlockAtomic") << base;
  }
}

TEST(ChangeSend, TheFirstFailingChangeDecidesBeforeTheHostIsLookedAt) {
  auto unsigned_change = entry();
  // Blanks count as no Kürzel. The class names below are matched without any trimming, so there a
  // trailing blank is a refusal.
  unsigned_change.userKuerzel = "  ";
  auto no_client = entry();
  no_client.clientId = " ";
  auto lower_case = entry("customFormularPage");
  auto trailing_space = entry("CustomFormularPage ");
  auto signed_nowhere = entry("Patient");
  signed_nowhere.userKuerzel = "";
  struct Case {
    std::vector<Change> block;
    std::optional<std::string_view> expected;
  };
  // The cases pair a block with the code of its first failing change. Order shows in two of them:
  // {Patient without Kürzel} gives send_unsigned_change, since the Kürzel comes first within a
  // change, but {Patient, unsigned} gives send_class_not_allowed, since the first change is
  // finished before the second is looked at.
  const std::vector<Case> cases = {
      {{}, "send_no_changes"},
      {{entry(), unsigned_change}, "send_unsigned_change"},
      {{no_client}, "send_no_client_id"},
      {{lower_case}, "send_class_not_allowed"},
      {{trailing_space}, "send_class_not_allowed"},
      // Within one change the Kürzel is tested before the class.
      {{signed_nowhere}, "send_unsigned_change"},
      // The first change's bad class decides over the second change's missing Kürzel.
      {{entry("Patient"), unsigned_change}, "send_class_not_allowed"},
      {{entry(), entry("EpaUploadVorlage"), entry("CustomFormularBGImage"), entry("CustomFormularElement", "Update")},
       std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // check_block returns nullopt for a block that passes, which is what the last case expects.
    EXPECT_EQ(::vireon::change::check_block(cases[i].block), cases[i].expected) << "case " << i;
    // prepare refuses the same way, even with a host that would be refused too.
    if (cases[i].expected) EXPECT_EQ(refusal(prepare("bad host", cases[i].block, "v")), cases[i].expected) << i;
  }
}

TEST(ChangeSend, EveryChangeMustNameTheFirstChangesClientIdExactly) {
  auto second = entry();
  // One trailing blank is enough to make it a different id: the comparison does not trim.
  second.clientId = std::string(kClient) + " ";
  EXPECT_EQ(refusal(prepare("praxis-server", {entry(), second}, "0.2.14")), "send_mixed_client_id");
  // The untrimmed id of the first change is the one sent.
  auto first = entry();
  // Both changes carry the same leading blank, so they agree with each other. The blank then has
  // to survive into the prepared request, because a trimmed id would no longer equal the one in
  // the changes.
  first.clientId = " " + std::string(kClient);
  auto same = first;
  const auto put = prepare("praxis-server", {first, same}, "0.2.14");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->client_id, " " + std::string(kClient));
}

TEST(ChangeSend, AtMost2000Changes) {
  // The limit is inclusive: 2000 pass and 2001 are refused. All copies share changeID 1, so the
  // block is not tested for unique change numbers.
  std::vector<Change> block(2000, entry());
  EXPECT_TRUE(prepare("praxis-server", block, "0.2.14"));
  block.push_back(entry());
  EXPECT_EQ(refusal(prepare("praxis-server", block, "0.2.14")), "send_too_many_changes");
}

TEST(ChangeSend, ABodyOfExactly24MiBPassesAndOneByteMoreIsRefused) {
  // The padding is made of a letter that JSON does not escape, so each character adds exactly one
  // byte to the body. A quote or backslash would add more and spoil the sum below.
  auto sized = [](std::size_t padding) {
    auto c = entry();
    c.propertiesAsJSON = std::string(padding, 'x');
    return std::vector<Change>{c};
  };
  // The size of everything but the padding. The empty string is still written with its key and
  // quotes, so the frame stays the same when padding is added.
  const std::size_t frame = prepare("praxis-server", sized(0), "0.2.14")->body.size();
  // 24 × 1024 × 1024 bytes. It is the finished body that is measured, with brackets, keys and
  // escapes, and not the properties alone.
  const std::size_t limit = 25'165'824;
  // Padding of limit - frame brings the body to exactly 25'165'824 bytes, the largest that passes.
  const auto at_limit = prepare("praxis-server", sized(limit - frame), "0.2.14");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->body.size(), limit);
  EXPECT_EQ(refusal(prepare("praxis-server", sized(limit - frame + 1), "0.2.14")), "send_request_too_large");
}

TEST(ChangeSend, TheBodyListsTheKeysInOrderAndLeavesAbsentOnesOut) {
  auto insert = entry();
  auto update = entry("CustomFormularPage", "Update");
  update.ident = 7;
  // reset() makes the property absent, and its key disappears from the body. An empty string would
  // stay in as "".
  update.propertiesAsJSON.reset();
  // The new state is JSON carried inside a JSON string, so it is escaped once more: \"q\" in the
  // state becomes \\\"q\\\" in the body.
  update.jsonOfNewState = R"({"ident":7,"x":"\"q\""})";
  update.changeID = 2;
  auto bare = entry("EpaUploadVorlage", "Update");
  bare.propertiesAsJSON.reset();
  bare.changeID = 3;
  const auto put = prepare("praxis-server", {insert, update, bare}, "0.2.14");
  ASSERT_TRUE(put);
  const std::string common = R"("time":"2025-03-04 09:15:02 +0100",)";
  const std::string who = R"("userKuerzel":"ab@example.com","clientId":"corvella/0.2.14/ab@example.com"})";
  // Compared as text, not as parsed JSON, because parsing would hide a change in the order of the
  // keys or a key sent as null.
  EXPECT_EQ(put->body,
            "["
            R"({"class_":"Formulartyp","changeClass":"Insert","propertiesAsJSON":"{\"ident\":-1}",)" +
                common + R"("changeID":1,)" + who + "," +
                R"({"class_":"CustomFormularPage","changeClass":"Update","ident":7,)"
                R"("jsonOfNewState":"{\"ident\":7,\"x\":\"\\\"q\\\"\"}",)" +
                common + R"("changeID":2,)" + who + "," + R"({"class_":"EpaUploadVorlage","changeClass":"Update",)" +
                common + R"("changeID":3,)" + who + "]");
  // The version comes from prepare's third argument. It is not cut out of the client id, which
  // also happens to contain it.
  EXPECT_EQ(put->client_version, "0.2.14");
}

TEST(ChangeSend, TheFourHeadersInOrder) {
  const auto put = prepare("praxis-server", {entry()}, "0.2.14");
  connections::PracticeServerAccess access;
  access.api_key = "abcdef";
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"Content-Type", "application/json; charset=utf-8"},
      {"x-api-key", "abcdef"},
      {"clientId", std::string(kClient)},
      {"clientVersion", "0.2.14"}};
  const auto got = headers(*put, access);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The names are C strings, so EXPECT_EQ would compare their addresses; EXPECT_STREQ compares
    // the text.
    EXPECT_STREQ(got[i].first, expected[i].first);
    EXPECT_EQ(got[i].second, expected[i].second);
  }
}

// Runs a fake server for each test and points the requests at it. The port has to reach both
// halves of a send: prepare puts it in the address, and access_ goes to send with the key.
class SendTo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is started first because its port is read on the next line.
    server_.start();
    access_.port = static_cast<std::uint16_t>(server_.port());
    access_.api_key = "abcdef";
  }
  // Builds a fresh request at each call from fixed values, so two calls give the same body. The
  // port is passed explicitly, since prepare would otherwise use 8080.
  PreparedPut put() { return *prepare("127.0.0.1", {entry()}, "0.2.14", access_.port); }

  testing::FakeHttpServer server_;
  connections::PracticeServerAccess access_;
};

TEST_F(SendTo, EveryStatusIsReturnedUnjudged) {
  const std::string path = "/vireon_live/change/commitBlockAtomic";
  // Success, refusal and server error all come back as plain numbers. Deciding what a status means
  // for the import is left to the verdict.
  for (const int status : {200, 201, 299, 402, 403, 409, 418, 503, 599}) {
    server_.route("PUT", path, testing::FakeHttpServer::respond(status, "ignored"));
    EXPECT_EQ(send(put(), access_), status) << status;
  }
  // This is the request of the loop's last round, the one answered with 599.
  const auto request = server_.last_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "PUT");
  EXPECT_EQ(request->header("x-api-key"), "abcdef");
  EXPECT_EQ(request->header("clientId"), kClient);
  EXPECT_EQ(request->header("clientVersion"), "0.2.14");
  EXPECT_EQ(request->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(request->body, put().body);
}

TEST_F(SendTo, TheStatusResourceNamesWhyNoStatusWasRead) {
  const std::string path = "/vireon_live/serverstatus";
  // 403 and 404 have codes of their own, other 4xx answers are server_rejected and 5xx answers
  // server_error. Each answer carries a readable revision, so it is the status that decides and
  // not the body.
  const std::vector<std::pair<int, std::string_view>> cases = {{402, "server_rejected"}, {403, "server_auth_rejected"},
                                                               {418, "server_rejected"}, {503, "server_error"},
                                                               {599, "server_error"},    {404, "server_not_found"}};
  for (const auto& [status, code] : cases) {
    server_.route("GET", path, testing::FakeHttpServer::respond(status, R"({"revision":12})"));
    EXPECT_EQ(connections::server_status("127.0.0.1", access_).error_code, std::string(code)) << status;
  }
  // 299 with the same kind of body is read as a status, so success is not limited to 200.
  server_.route("GET", path, testing::FakeHttpServer::respond(299, R"({"revision":12,"updateInProgress":false})"));
  const auto idle = connections::server_status("127.0.0.1", access_);
  EXPECT_TRUE(idle.ok);
  EXPECT_EQ(idle.revision, 12);
  EXPECT_EQ(server_.last_request()->header("x-api-key"), "abcdef");
}

TEST_F(SendTo, ARedirectIsNotFollowedSoTheKeyGoesToTheHeldHostOnly) {
  testing::FakeHttpServer elsewhere;
  elsewhere.start();
  // A 307 asks the client to repeat the same method and body at the new address, so following it
  // would hand the whole block and the key to another server.
  server_.route("PUT", "/vireon_live/change/commitBlockAtomic",
                testing::FakeHttpServer::redirect(elsewhere.url("/steal"), 307));
  // The redirect's own status is the result, like any other status.
  EXPECT_EQ(send(put(), access_), 307);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(SendTo, NoAnswerWithinTheLimitIsNone) {
  // The route accepts the request but sends no answer, so the 300 ms limit is what ends the send.
  server_.route("PUT", "/vireon_live/change/commitBlockAtomic", server_.stall());
  EXPECT_EQ(send(put(), access_, 300ms), std::nullopt);
  server_.stop();
  // Nothing listens any more: no answer either.
  EXPECT_EQ(send(put(), access_, 2s), std::nullopt);
}

// An answer whose head came keeps its status, also when its body breaks off: the block arrived and the
// server said so.
TEST_F(SendTo, AnAnswerWhoseBodyBreaksOffKeepsItsStatus) {
  // The answer announces 1000 bytes and then holds them back, so the client has a status but
  // cannot finish the body.
  testing::FakeHttpServer::GeneratedBody held;
  held.length = 1000;
  held.hold_body = true;
  for (const int status : {200, 409, 503}) {
    server_.route("PUT", "/vireon_live/change/commitBlockAtomic",
                  server_.generated(status, held, "application/json", /*announce_length=*/true));
    // Compare the stalled route above: there no head arrived and the result is none. Here the
    // limit also runs out, but the status was already read and is kept.
    EXPECT_EQ(send(put(), access_, 500ms), std::optional<std::uint16_t>(status)) << status;
  }
}

// A fake on a fixed port (the practice server's, for the real program) takes that port alone: a port
// another server holds is refused by name instead of being shared, and a free one serves.
TEST_F(SendTo, AFakeOnAFixedPortRefusesATakenPortAndServesAFreeOne) {
  testing::FakeHttpServer second;
  try {
    second.start_on(server_.port());
    // Reached only when start_on returns without throwing, which would mean that two servers share
    // the port.
    ADD_FAILURE() << "the taken port was bound";
  } catch (const std::runtime_error& taken) {
    EXPECT_EQ(taken.what(), "fake HTTP server: 127.0.0.1:" + std::to_string(server_.port()) +
                                " is taken (another program or test listens there)");
  }
  // The port has to be given up before the second fake can take it.
  server_.stop();
  testing::FakeHttpServer fixed;
  fixed.route("PUT", "/vireon_live/change/commitBlockAtomic", testing::FakeHttpServer::respond(201));
  fixed.start_on(access_.port);
  EXPECT_EQ(fixed.port(), access_.port);
  // put() and access_ still name the old port, so a 201 can come only from the new server there.
  EXPECT_EQ(send(put(), access_), 201);
}

} // namespace
} // namespace corvella::forms
