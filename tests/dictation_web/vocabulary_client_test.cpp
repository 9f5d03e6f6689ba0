// The dictation vocabulary against the fake web platform on 127.0.0.1: which answer gives which
// VocabularyError (each call's own success status), the exact requests (the list's query pair, the
// bodies, canonical ids, an id as exactly one path segment), a base with a path of its own, no answer
// at all, and the one line of each exchange.

#include <gtest/gtest.h>

#include <chrono>

#include "dictation/web/vocabulary.hpp"
#include "dictation_web_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::dictation_test {
namespace {

using namespace std::chrono_literals;
using namespace corvella::dictation;
using namespace corvella::dictation::vocabulary;
using Code = VocabularyError::Code;

// The canonical form, lower case with hyphens. The request test passes this id without hyphens and
// as a urn and expects this text in both addresses.
constexpr const char* kId = "8f14e45f-ceea-467f-a0e6-9b2a7c1d3e4f";
// Also the exact text an entry is written as, with the keys in the order id, content, soundsLike;
// one test compares the output with it as a whole, so a blank or a changed order here would break
// that test.
constexpr const char* kEntry =
    R"({"id":"8f14e45f-ceea-467f-a0e6-9b2a7c1d3e4f","content":"Praxis","soundsLike":["prak sis"]})";

// Adds nothing of its own; it gives the tests their suite name and the set-up that empties the
// request list.
class Vocabulary : public DictationWebTest {};

// One of the four calls, answered by the fake as scripted; its failure or null for a success.
std::optional<VocabularyError> run_call(const std::string& call, const DictationAccess& access) {
  if (call == "list") {
    const auto got = list(access, VocabularyLanguage::De);
    // The result is turned round: success becomes null and a failure its error, so that a table
    // row can hold either.
    return got ? std::nullopt : std::optional(got.error());
  }
  if (call == "add") {
    const auto got = add(access, {VocabularyLanguage::En, "Praxis", {}});
    return got ? std::nullopt : std::optional(got.error());
  }
  if (call == "update") {
    // The id is valid, so the call passes the id check and reaches the fake.
    const auto got = update(access, kId, {"Praxis", {"prak sis"}});
    return got ? std::nullopt : std::optional(got.error());
  }
  // Any other name ends here, so a misspelt name in a table row would quietly test the delete.
  const auto got = remove(access, kId);
  return got ? std::nullopt : std::optional(got.error());
}

TEST_F(Vocabulary, EachStatusGivesItsVocabularyError) {
  struct Case {
    std::string call;
    int status;
    std::string body;
    std::optional<VocabularyError> expected;
  };
  const std::string limit = R"({"error":"vocabulary","kind":"limit"})";
  const std::string duplicate = R"({"error":"vocabulary","kind":"duplicate"})";
  // The success status belongs to the call: 200 for list and update, 201 for add, 204 for remove.
  // Another call's success status is a server error. The kind in the body counts only together
  // with its status and with error "vocabulary": duplicate means Duplicate under 409 but plain
  // Invalid under 400, and a limit body changes nothing under 401. A 503 is Unreachable, while 500
  // and 402 keep their number. The last rows have the right status but a missing key, text after
  // the JSON, an upper-case language, a repeated key or an incomplete entry.
  const std::vector<Case> cases{
      {"list", 200, R"({"language":"de","limit":100,"entries":[]})", std::nullopt},
      {"add", 201, R"({"entry":)" + std::string(kEntry) + "}", std::nullopt},
      {"update", 200, R"({"entry":)" + std::string(kEntry) + "}", std::nullopt},
      {"remove", 204, "", std::nullopt},
      {"add", 200, R"({"entry":)" + std::string(kEntry) + "}", VocabularyError::server(200)},
      {"remove", 200, "", VocabularyError::server(200)},
      {"update", 201, "", VocabularyError::server(201)},
      {"list", 204, "", VocabularyError::server(204)},
      {"add", 409, limit, VocabularyError::of(Code::Limit)},
      {"add", 409, duplicate, VocabularyError::of(Code::Duplicate)},
      {"add", 409, R"({"error":"vocabulary","kind":"other"})", VocabularyError::server(409)},
      {"add", 409, R"({"error":"vocabulary"})", VocabularyError::server(409)},
      {"add", 409, "", VocabularyError::server(409)},
      {"add", 400, duplicate, VocabularyError::of(Code::Invalid)},
      {"add", 400, R"({"error":"vocabulary","kind":"too_long"})", VocabularyError::of(Code::TooLong)},
      {"add", 400, R"({"error":"vocabulary","kind":"TOO_LONG"})", VocabularyError::of(Code::Invalid)},
      {"add", 400, R"({"error":"vocabulary","kind":null})", VocabularyError::of(Code::Invalid)},
      {"update", 404, R"({"error":"vocabulary","kind":"not_found"})", VocabularyError::of(Code::NotFound)},
      {"update", 404, R"({"error":"history","kind":"not_found"})", VocabularyError::of(Code::Unavailable)},
      {"remove", 404, "", VocabularyError::of(Code::Unavailable)},
      {"list", 401, limit, VocabularyError::of(Code::Unauthorized)},
      {"list", 403, "", VocabularyError::of(Code::Forbidden)},
      {"list", 503, limit, VocabularyError::of(Code::Unreachable)},
      {"list", 503, "", VocabularyError::of(Code::Unreachable)},
      {"list", 500, "", VocabularyError::server(500)},
      {"list", 402, "", VocabularyError::server(402)},
      {"list", 200, R"({"language":"de","entries":[]})", VocabularyError::of(Code::Unreadable)},
      {"list", 200, R"({"language":"de","limit":1,"entries":[]} x)", VocabularyError::of(Code::Unreadable)},
      {"list", 200, R"({"language":"DE","limit":1,"entries":[]})", VocabularyError::of(Code::Unreadable)},
      {"list", 200, R"({"language":"de","limit":1,"limit":2,"entries":[]})", VocabularyError::of(Code::Unreadable)},
      {"add", 201, R"({"entry":{"id":"x"}})", VocabularyError::of(Code::Unreadable)},
  };
  const auto access = access_with();
  for (const auto& c : cases) {
    // All four calls share this one scripted answer, whatever their method, so it has to be set
    // anew for each row.
    web().answer(Call::Vocabulary, {c.status, c.body});
    const auto got = run_call(c.call, access);
    // Compares two optionals, so a success expected and a failure received differ as well; the
    // message has to allow for null on that account.
    EXPECT_EQ(got, c.expected) << c.call << " " << c.status << " " << c.body << " gave "
                               << (got ? to_json_text(got->to_json()) : "success");
  }
  // The number is written for SERVER alone. An Unreachable that came from a 503 no longer shows
  // its status.
  EXPECT_EQ(to_json_text(VocabularyError::server(500).to_json()), R"({"code":"SERVER","status":500})");
  EXPECT_EQ(to_json_text(VocabularyError::of(Code::Unreachable).to_json()), R"({"code":"UNREACHABLE"})");
}

TEST_F(Vocabulary, AnswersArePassedOnWithTheirListedKeysAndEmptyListsWritten) {
  // The entry lacks soundsLike and has an unlisted `x`, and the list has an unlisted `extra`.
  // Written out again, the missing list appears as [] and both unlisted keys are gone.
  web().answer(Call::Vocabulary,
               {200, R"({"language":"en","limit":50,"entries":[{"id":"a","content":"x","x":1}],"extra":true})"});
  const auto listed = list(access_with(), VocabularyLanguage::En);
  ASSERT_TRUE(listed);
  EXPECT_EQ(to_json_text(listed->to_json()),
            R"({"language":"en","limit":50,"entries":[{"id":"a","content":"x","soundsLike":[]}]})");
  web().answer(Call::Vocabulary, {200, R"({"entry":)" + std::string(kEntry) + "}"});
  // The request sends no soundsLike, yet the result has "prak sis": what comes back is the
  // platform's entry and not an echo of what was sent.
  EXPECT_EQ(to_json_text(update(access_with(), kId, {"Praxis", {}})->to_json()), kEntry);
}

TEST_F(Vocabulary, TheRequestsAreExactlyWhatThePlatformIsSent) {
  const auto access = access_with();
  // Each call needs its own status, and they share one answer, so the answer is replaced before
  // every call.
  web().answer(Call::Vocabulary, {200, R"({"language":"en","limit":1,"entries":[]})"});
  ASSERT_TRUE(list(access, VocabularyLanguage::En));
  web().answer(Call::Vocabulary, {201, R"({"entry":)" + std::string(kEntry) + "}"});
  ASSERT_TRUE(add(access, {VocabularyLanguage::De, "Dr. Müller", {}}));
  web().answer(Call::Vocabulary, {200, R"({"entry":)" + std::string(kEntry) + "}"});
  // 32 digits without hyphens are accepted as an id, and so is the urn form below; both are
  // brought to the canonical form before they go into the address.
  ASSERT_TRUE(update(access, "8F14E45FCEEA467FA0E69B2A7C1D3E4F", {"Praxis", {"prak sis", "pracsis"}}));
  web().answer(Call::Vocabulary, {204, ""});
  ASSERT_TRUE(remove(access, "urn:uuid:8F14E45F-CEEA-467F-A0E6-9B2A7C1D3E4F"));

  // In the order of the calls: list, add, update, remove.
  const auto sent = web().requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/api/dictation/vocabulary?language=en");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].target, "/api/dictation/vocabulary");
  EXPECT_EQ(sent[1].body, R"({"language":"de","content":"Dr. Müller","soundsLike":[]})");
  EXPECT_EQ(sent[2].method, "PATCH");
  EXPECT_EQ(sent[2].target, std::string("/api/dictation/vocabulary/") + kId);
  EXPECT_EQ(sent[2].body, R"({"content":"Praxis","soundsLike":["prak sis","pracsis"]})");
  EXPECT_EQ(sent[3].method, "DELETE");
  EXPECT_EQ(sent[3].target, std::string("/api/dictation/vocabulary/") + kId);
  for (const auto& request : sent) {
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
    // The content type goes with the body, so the GET and the DELETE have none.
    EXPECT_EQ(request.header("Content-Type"), request.body.empty() ? "" : "application/json");
  }
}

TEST_F(Vocabulary, AnIdIsExactlyOnePathSegmentAndTheBasePathIsDropped) {
  // Port, folder, query and fragment are all present; the addresses below keep the scheme, the
  // host and the port and drop the rest.
  const auto base = WebUrl::parse("https://web.example.com:8443/app/sub/?tenant=1#x");
  ASSERT_TRUE(base);
  // Each of these characters would change the address if left bare: the slash would start a new
  // segment, ? a query and # a fragment, and the percent sign could be taken for an escape. So /
  // becomes %2F and % becomes %25.
  EXPECT_EQ(vocabulary_url(*base, UpdateTarget{"a/b?c#d%e f"}),
            "https://web.example.com:8443/api/dictation/vocabulary/a%2Fb%3Fc%23d%25e%20f");
  // A bare ".." segment means the parent folder when an address is resolved, so the dots are
  // escaped although they are ordinary characters elsewhere.
  EXPECT_EQ(vocabulary_url(*base, RemoveTarget{".."}), "https://web.example.com:8443/api/dictation/vocabulary/%2E%2E");
  EXPECT_EQ(vocabulary_url(*base, ListTarget{VocabularyLanguage::Bg}),
            "https://web.example.com:8443/api/dictation/vocabulary?language=bg");
  // An add names no entry yet, so its address ends at the collection.
  EXPECT_EQ(vocabulary_url(*base, AddTarget{}), "https://web.example.com:8443/api/dictation/vocabulary");

  // Sent so, the web platform sees one segment.
  const auto access = access_with();
  web().answer(Call::Vocabulary, {204, ""});
  const auto url = vocabulary_url(*access.base(), RemoveTarget{"a/b"});
  ASSERT_TRUE(url);
  // Goes through send directly, because remove would refuse "a/b" as no valid id before a request
  // is made.
  ASSERT_TRUE(send(*access.http, "DELETE", *url, kToken, std::nullopt));
  ASSERT_EQ(web().requests().size(), 1u);
  EXPECT_EQ(web().requests()[0].target, "/api/dictation/vocabulary/a%2Fb");

  // The same rule through a whole call: the folder of the base does not appear in the target.
  const auto folder = access_with(5s, fakes().web.base_url() + "/app/");
  web().answer(Call::Vocabulary, {200, R"({"language":"it","limit":1,"entries":[]})"});
  ASSERT_TRUE(list(folder, VocabularyLanguage::It));
  EXPECT_EQ(web().requests().back().target, "/api/dictation/vocabulary?language=it");
}

TEST_F(Vocabulary, IdsThatAreNoUuidAndMissingSignInsSendNothing) {
  // The third id is one digit short and the last is just the first group of one. The hyphens may
  // be missing, as shown above, but the digits may not.
  for (const std::string id : {"", "a/b", "8f14e45f-ceea-467f-a0e6-9b2a7c1d3e4", "8f14e45f"}) {
    // The access is signed in, so Invalid comes from the id and not from a missing token.
    EXPECT_EQ(update(access_with(), id, {"x", {}}).error(), VocabularyError::of(Code::Invalid)) << id;
    EXPECT_EQ(remove(access_with(), id).error(), VocabularyError::of(Code::Invalid)) << id;
  }
  // Valid arguments throughout, so the missing sign-in is the one thing left to fail on.
  EXPECT_EQ(list(signed_out_access(), VocabularyLanguage::De).error(), VocabularyError::of(Code::Unauthorized));
  EXPECT_EQ(add(signed_out_access(), {VocabularyLanguage::De, "x", {}}).error(),
            VocabularyError::of(Code::Unauthorized));
  EXPECT_EQ(remove(signed_out_access(), kId).error(), VocabularyError::of(Code::Unauthorized));
  // A path without scheme and host is no usable base; this is reported as Invalid and not as a
  // failed connection.
  EXPECT_EQ(list(access_with(5s, "/relative"), VocabularyLanguage::De).error(), VocabularyError::of(Code::Invalid));
  // Covers every call above, since the list was emptied in SetUp and none of them may have reached
  // the platform.
  EXPECT_TRUE(fakes().web.server().requests().empty());
}

TEST_F(Vocabulary, EveryExchangeWritesOneLineAndNoAnswerOneWarning) {
  test::LogCapture log;
  web().answer(Call::Vocabulary, {400, R"({"error":"vocabulary","kind":"too_long"})"});
  EXPECT_EQ(run_call("add", access_with()), VocabularyError::of(Code::TooLong));
  // The level belongs to the text searched for: a refused entry is an ordinary exchange and logged
  // as info. The duration varies, so the search stops before it and the ending is checked below.
  const auto info = lines_with(log.text(), "[info] [DICTATION] vocabulary POST → 400 in ");
  ASSERT_EQ(info.size(), 1u) << log.text();
  EXPECT_TRUE(info[0].ends_with("ms"));

  // The body is good and the status right, so the delay alone makes the call fail: 3 s against a
  // limit of 300 ms. The bound of 2500 ms shows that the call stopped at its limit.
  web().answer(Call::Vocabulary, {200, R"({"language":"de","limit":1,"entries":[]})", 3s});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_call("list", access_with(300ms)), VocabularyError::of(Code::Unreachable));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  // The second way to get no answer: the connection is accepted and then closed.
  web().answer(Call::Vocabulary, testing::FakeDictationWeb::closing());
  EXPECT_EQ(run_call("remove", access_with()), VocabularyError::of(Code::Unreachable));
  // The third way is a port where nobody listens, so the answer scripted above plays no part here.
  EXPECT_EQ(run_call("update", access_with(5s, "http://127.0.0.1:" + std::to_string(closed_port()))),
            VocabularyError::of(Code::Unreachable));
  EXPECT_EQ(lines_with(log.text(), "[warning] [DICTATION] vocabulary GET → no response in ").size(), 1u) << log.text();
  EXPECT_EQ(lines_with(log.text(), "[warning] [DICTATION] vocabulary DELETE → no response in ").size(), 1u);
  EXPECT_EQ(lines_with(log.text(), "[warning] [DICTATION] vocabulary PATCH → no response in ").size(), 1u);
  // Four calls, four lines: one info and three warnings. Unlike in the history, a 400 adds no
  // error line here.
  EXPECT_EQ(lines_of(log.text()).size(), 4u) << log.text();
  // The word is part of kToken, which was handed to all four calls.
  EXPECT_EQ(log.text().find("SECRET"), std::string::npos);
}

} // namespace
} // namespace corvella::dictation_test
