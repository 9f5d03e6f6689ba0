// The dictation history against the fake web platform on 127.0.0.1: which answer gives which
// HistoryError, the exact requests (the search body, the save's sorted keys, the delete's query pair,
// canonical ids), a base with a path of its own, no answer at all, the log lines of each exchange and
// of the save step.

#include <gtest/gtest.h>

#include <chrono>

#include "dictation/web/history.hpp"
#include "dictation_web_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::dictation_test {
namespace {

using namespace std::chrono_literals;
using namespace corvella::dictation;
using namespace corvella::dictation::history;
using Code = HistoryError::Code;

// The canonical form of the id, lower case with hyphens. The request test passes the same id in
// braces and upper case and expects this text in the delete's address.
constexpr const char* kId = "8f14e45f-ceea-467f-a0e6-9b2a7c1d3e4f";
// The closing brace is left off so that a test can add keys of its own first, as in
// `,"extra":true}`; whoever uses it must close the object. The text starts with a space because
// that space has to come through reading and writing unchanged.
constexpr const char* kItem =
    R"({"id":"e1","text":" Guten Tag","outcome":"kept","language":"de","createdAt":"2026-12-19T08:00:00Z")";

// `rest` lands behind the array but inside the object, so it must bring its own leading comma.
// With no items and no rest the result is {"items":[]}.
std::string page_of(const std::string& items, const std::string& rest = "") {
  return R"({"items":[)" + items + "]" + rest + "}";
}

class History : public DictationWebTest {
 protected:
  // No cursor, no text and no filter, which is the search whose body is {}. The default access is
  // built anew on every call.
  Result<HistoryPage, HistoryError> search(const DictationAccess& access = access_with()) {
    return list(access, std::nullopt, std::nullopt, std::nullopt);
  }
};

TEST_F(History, EachStatusGivesItsHistoryError) {
  struct Case {
    Call call;
    int status;
    std::string body;
    HistoryError expected;
  };
  // 200 is the one status read as a success, so 201 for a search and 204 for a delete end as
  // server errors even with a good body. A 404 is split by its body: not_found gives NotFound,
  // another error or no body gives Unavailable. The same not_found under 409 changes nothing. The
  // rows with 200 fail on their content: a missing key, a negative count, an outcome or a language
  // in upper case that is not known, half a cursor, text after the JSON.
  const std::vector<Case> cases{
      {Call::Search, 201, page_of(""), HistoryError::server(201)},
      {Call::Search, 400, "", HistoryError::of(Code::Invalid)},
      {Call::Search, 401, "", HistoryError::of(Code::Unauthorized)},
      {Call::Search, 403, "", HistoryError::of(Code::Forbidden)},
      {Call::Search, 404, R"({"error":"not_found"})", HistoryError::of(Code::NotFound)},
      {Call::Search, 404, R"({"error":"gone"})", HistoryError::of(Code::Unavailable)},
      {Call::Search, 404, "", HistoryError::of(Code::Unavailable)},
      {Call::Search, 409, R"({"error":"not_found"})", HistoryError::server(409)},
      {Call::Search, 503, "", HistoryError::server(503)},
      {Call::Search, 302, "", HistoryError::server(302)},
      {Call::Delete, 204, "", HistoryError::server(204)},
      {Call::Delete, 404, R"({"error":"not_found"})", HistoryError::of(Code::NotFound)},
      {Call::Delete, 500, "", HistoryError::server(500)},
      {Call::Delete, 200, R"({"deleted":-1})", HistoryError::of(Code::Unreadable)},
      {Call::Delete, 200, R"({"gone":1})", HistoryError::of(Code::Unreadable)},
      {Call::Search, 200, R"({"nextCursor":null})", HistoryError::of(Code::Unreadable)},
      {Call::Search, 200, page_of(R"({"id":"e1","text":"x","outcome":"kept","language":"de"})"),
       HistoryError::of(Code::Unreadable)},
      {Call::Search, 200,
       page_of(std::string(kItem) + R"(},{"id":"e2","text":"x","outcome":"deleted","language":"de","createdAt":"t"})"),
       HistoryError::of(Code::Unreadable)},
      {Call::Search, 200, page_of(R"({"id":"e2","text":"x","outcome":"kept","language":"DE","createdAt":"t"})"),
       HistoryError::of(Code::Unreadable)},
      {Call::Search, 200, page_of(std::string(kItem) + "}", R"(,"nextCursor":{"before":"b"})"),
       HistoryError::of(Code::Unreadable)},
      {Call::Search, 200, page_of("") + " trailing", HistoryError::of(Code::Unreadable)},
  };
  const auto access = access_with();
  for (const auto& c : cases) {
    // The scripted answer must be in place before the call, and it stays until the next one for
    // the same call replaces it.
    web().answer(c.call, {c.status, c.body});
    // Both branches read error() straight away, so a row must describe a failure. A row with a
    // call other than Search would run the delete.
    const auto got = c.call == Call::Search ? search(access).error() : remove_all(access).error();
    EXPECT_EQ(got, c.expected) << c.status << " " << c.body << " gave " << to_json_text(got.to_json());
  }
  // The status is written for SERVER alone; the other codes stand without it.
  EXPECT_EQ(to_json_text(HistoryError::server(502).to_json()), R"({"code":"SERVER","status":502})");
  EXPECT_EQ(to_json_text(HistoryError::of(Code::NotFound).to_json()), R"({"code":"NOT_FOUND"})");
}

TEST_F(History, APageIsPassedOnWithItsListedKeysOnly) {
  // Unlisted keys sit at three levels here: `extra` in the item, `x` in the cursor and `more` in
  // the page. None of them may show up in the text written below.
  web().answer(Call::Search, {200, page_of(std::string(kItem) + R"(,"extra":true})",
                                           R"(,"nextCursor":{"before":"2026-12-19","beforeId":"e1","x":1},"more":2)")});
  const auto page = search();
  ASSERT_TRUE(page) << to_json_text(page.error().to_json());
  EXPECT_EQ(to_json_text(page->to_json()),
            R"({"items":[{"id":"e1","text":" Guten Tag","outcome":"kept","language":"de",)"
            R"("createdAt":"2026-12-19T08:00:00Z"}],"nextCursor":{"before":"2026-12-19","beforeId":"e1"}})");
  // A missing nextCursor means there is no further page and is written out as null, whereas a
  // missing items array is unreadable, as the table above shows.
  web().answer(Call::Search, {200, R"({"items":[]})"});
  EXPECT_EQ(to_json_text(search()->to_json()), R"({"items":[],"nextCursor":null})");
  // Zero is a valid count and differs from a failure; -1 in the table is not valid.
  web().answer(Call::Delete, {200, R"({"deleted":0})"});
  EXPECT_EQ(remove_all(access_with()).value(), 0u);
}

TEST_F(History, TheRequestsAreExactlyWhatThePlatformIsSent) {
  const auto access = access_with();
  // One answer per kind of call is enough, since it is given again: the search answer serves three
  // calls, the delete and save answers two each.
  web().answer(Call::Search, {200, page_of("")});
  web().answer(Call::Delete, {200, R"({"deleted":3})"});
  web().answer(Call::Save, {201, ""});
  ASSERT_TRUE(search(access));
  // The search text is trimmed at both ends, and the ideographic space U+3000 counts as white
  // space like tab and newline, so `q` becomes "Termin". The cursor id with + and / travels in the
  // JSON body and needs no URL escaping.
  ASSERT_TRUE(list(access, HistoryCursor{"2026-12-19T08:00:00Z", "e+/1"}, std::string("\u3000 Termin \t\n"),
                   HistoryFilter::NotTyped));
  // Text of blanks alone is empty after trimming, so the body carries no `q` at all instead of an
  // empty one.
  ASSERT_TRUE(list(access, std::nullopt, std::string("   "), HistoryFilter::Typed));
  // The 3 is what the answer says and not a count made by the client, which is why a delete of one
  // entry returns it too.
  EXPECT_EQ(remove_one(access, "{8F14E45F-CEEA-467F-A0E6-9B2A7C1D3E4F}").value(), 3u);
  EXPECT_EQ(remove_all(access).value(), 3u);
  // Unlike search text, saved text keeps its leading space. A missing session is sent as an
  // explicit null and not left out.
  save_history(access, {" Guten Tag", std::nullopt, Outcome::NotTyped, Language::De});
  save_history(access, {"x", std::string("s-1"), Outcome::Inserted, Language::Auto});

  // The positions follow the order of the calls above: 0 to 2 are searches, 3 and 4 deletes, 5 and
  // 6 saves. A call put in between shifts every index after it.
  const auto sent = web().requests();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/dictation/transcripts/search");
  EXPECT_EQ(sent[0].body, "{}");
  // Bodies are compared as text, so the order of the keys counts as well: cursor, outcome, q.
  EXPECT_EQ(sent[1].body, R"({"cursor":{"before":"2026-12-19T08:00:00Z","beforeId":"e+/1"},"outcome":"not_typed",)"
                          R"("q":"Termin"})");
  EXPECT_EQ(sent[2].body, R"({"outcome":"typed"})");
  EXPECT_EQ(sent[3].method, "DELETE");
  EXPECT_EQ(sent[3].target, std::string("/api/dictation/transcripts?id=") + kId);
  EXPECT_EQ(sent[3].body, "");
  EXPECT_EQ(sent[4].target, "/api/dictation/transcripts?all=true");
  EXPECT_EQ(sent[5].method, "POST");
  EXPECT_EQ(sent[5].target, "/api/dictation/transcripts");
  EXPECT_EQ(sent[5].body, R"({"language":"de","outcome":"not_typed","sessionId":null,"text":" Guten Tag"})");
  EXPECT_EQ(sent[6].body, R"({"language":"auto","outcome":"inserted","sessionId":"s-1","text":"x"})");
  for (const auto& request : sent) {
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
    // The deletes have no body and so announce no content type.
    EXPECT_EQ(request.header("Content-Type"), request.method == "POST" ? "application/json" : "");
  }
}

TEST_F(History, IdsThatAreNoUuidAndMissingSignInsSendNothing) {
  // The third id is one digit short. The last one holds a complete id behind "../", so the whole
  // string has to be an id; finding one inside it is not enough.
  for (const std::string id :
       {"", "e1", "8f14e45f-ceea-467f-a0e6-9b2a7c1d3e4", "../8f14e45f-ceea-467f-a0e6-9b2a7c1d3e4f"})
    EXPECT_EQ(remove_one(access_with(), id).error(), HistoryError::of(Code::Invalid)) << id;
  // The id is valid here, so the missing sign-in is what makes the call fail.
  EXPECT_EQ(remove_one(signed_out_access(), kId).error(), HistoryError::of(Code::Unauthorized));
  EXPECT_EQ(remove_all(signed_out_access()).error(), HistoryError::of(Code::Unauthorized));
  EXPECT_EQ(search(signed_out_access()).error(), HistoryError::of(Code::Unauthorized));
  // The sign-in works here but the base cannot be read as an address, which counts as Invalid and
  // not as Unreachable.
  EXPECT_EQ(search(access_with(5s, "not a base")).error(), HistoryError::of(Code::Invalid));
  // SetUp emptied this list, so it covers all the calls above, the loop included.
  EXPECT_TRUE(fakes().web.server().requests().empty());

  test::LogCapture log;
  // The save reports its failure through the log alone, so the log line is what can be checked.
  save_history(signed_out_access(), {"x", std::nullopt, Outcome::Kept, Language::En});
  EXPECT_EQ(lines_with(log.text(), "[DICTATION] history not saved: Unauthorized - please sign in").size(), 1u)
      << log.text();
  EXPECT_TRUE(fakes().web.server().requests().empty());
}

TEST_F(History, ABaseWithAFolderStillReachesTheAbsolutePaths) {
  const auto access = access_with(5s, fakes().web.base_url() + "/app/?x=1");
  web().answer(Call::Search, {200, page_of("")});
  web().answer(Call::Save, {201, ""});
  ASSERT_TRUE(search(access));
  save_history(access, {"x", std::nullopt, Outcome::Kept, Language::En});
  // Without the final slash a relative path would replace "app", with it the path would be put
  // below "app". Both forms must end at the same absolute path.
  save_history(access_with(5s, fakes().web.base_url() + "/app"), {"y", std::nullopt, Outcome::Kept, Language::En});
  const auto sent = web().requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/api/dictation/transcripts/search");
  EXPECT_EQ(sent[1].target, "/api/dictation/transcripts");
  EXPECT_EQ(sent[2].target, "/api/dictation/transcripts");
}

TEST_F(History, EveryExchangeWritesOneLineAndA400AnErrorLine) {
  test::LogCapture log;
  web().answer(Call::Search, {400, ""});
  EXPECT_EQ(search().error(), HistoryError::of(Code::Invalid));
  // The search text stops before the duration, which differs from run to run; the end of the line
  // is checked separately.
  const auto info = lines_with(log.text(), "[DICTATION] history POST → 400 in ");
  ASSERT_EQ(info.size(), 1u) << log.text();
  EXPECT_NE(info[0].find("[info]"), std::string::npos);
  EXPECT_TRUE(info[0].ends_with("ms"));
  // A 400 adds a second line at error level to the usual info line.
  const auto refused =
      lines_with(log.text(), "[DICTATION] history POST: the web refused this app's request as invalid");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("[error]"), std::string::npos);

  web().answer(Call::Delete, {200, R"({"deleted":1})"});
  ASSERT_TRUE(remove_all(access_with()));
  EXPECT_EQ(lines_with(log.text(), "[DICTATION] history DELETE → 200 in ").size(), 1u);
  // Three lines in all: two for the refused POST and one for the DELETE.
  EXPECT_EQ(lines_with(log.text(), "[DICTATION] history").size(), 3u) << log.text();
}

TEST_F(History, NoAnswerIsUnreachableWithOneWarning) {
  test::LogCapture log;
  const auto closed = access_with(5s, "http://127.0.0.1:" + std::to_string(closed_port()));
  EXPECT_EQ(search(closed).error(), HistoryError::of(Code::Unreachable));
  web().answer(Call::Delete, testing::FakeDictationWeb::closing());
  EXPECT_EQ(remove_all(access_with()).error(), HistoryError::of(Code::Unreachable));
  // The answer comes after 3 s but the limit is 300 ms. The bound of 2500 ms lies between the two,
  // so it fails if the client waits for the answer and still leaves room for a slow machine.
  web().answer(Call::Search, {200, page_of(""), 3s});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(search(access_with(300ms)).error(), HistoryError::of(Code::Unreachable));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  // The closed port and the late answer are both searches, hence two POST lines; the dropped
  // connection is the delete. Together they make the three warnings.
  EXPECT_EQ(lines_with(log.text(), "[DICTATION] history POST → no response in ").size(), 2u) << log.text();
  EXPECT_EQ(lines_with(log.text(), "[DICTATION] history DELETE → no response in ").size(), 1u) << log.text();
  EXPECT_EQ(lines_with(log.text(), "[warning]").size(), 3u) << log.text();
}

TEST_F(History, TheSaveStepOnlyLogsHowItWent) {
  test::LogCapture log;
  web().answer(Call::Save, {201, ""});
  save_history(access_with(), {"a", std::nullopt, Outcome::Inserted, Language::De});
  // A 200 is not the status expected of a save, so even this success status is logged as not
  // saved.
  web().answer(Call::Save, {200, "{}"});
  save_history(access_with(), {"b", std::nullopt, Outcome::Inserted, Language::De});
  web().answer(Call::Save, {500, ""});
  save_history(access_with(), {"c", std::nullopt, Outcome::Inserted, Language::De});
  save_history(access_with(5s, "http://127.0.0.1:" + std::to_string(closed_port())),
               {"d", std::nullopt, Outcome::Inserted, Language::De});
  EXPECT_EQ(lines_with(log.text(), "[info] [DICTATION] history saved").size(), 1u) << log.text();
  EXPECT_EQ(lines_with(log.text(), "[warning] [DICTATION] history not saved: status 200 OK").size(), 1u);
  EXPECT_EQ(lines_with(log.text(), "[warning] [DICTATION] history not saved: status 500 Internal Server Error").size(),
            1u);
  EXPECT_EQ(lines_with(log.text(), "[warning] [DICTATION] history not saved: could not connect to").size(), 1u)
      << log.text();
  // Four saves, four lines: a save writes its result only, without the exchange line that searches
  // and deletes write.
  EXPECT_EQ(lines_of(log.text()).size(), 4u) << log.text();
  // kToken contains this word, so a log line carrying the token would be found.
  EXPECT_EQ(log.text().find("SECRET"), std::string::npos);
}

} // namespace
} // namespace corvella::dictation_test
