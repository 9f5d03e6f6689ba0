// The document reads against the fake web platform: the page and search requests with their encoded
// values, paging with the answered cursor, the page answer's readers, one document (its id one path
// segment, a refusal's body in the text and at debug level only), and the search window's summaries
// of the default organisation.

#include <gtest/gtest.h>

#include "docs_support.hpp"
#include "support/log_capture.hpp"
#include "util/time.hpp"

namespace corvella::knowledge_test {
namespace {

using services_test::answer_of;
using services_test::text_of;

class DocumentReads : public DocsTest {};

// Each case lists the arguments and the exact request target they must give, which fixes the order
// of the parameters as well as their encoding.
TEST_F(DocumentReads, PageRequestsNameOneScopeAndEncodeEveryValue) {
  sign_in();
  web_.put_knowledge_document(document("d-1", "org-1", "2026-03-01T10:00:00Z"));
  struct Case {
    const char* name;
    Json args;
    std::string target;
  };
  const std::string base = "/api/knowledge/documents?";
  // A session id displaces the organisation, and a blank search text, a null or half a cursor is
  // left out. Values are form-encoded: a blank becomes "+", "&" becomes "%26", and the "+" of a
  // time offset becomes "%2B", since a bare one would be read back as a blank.
  const std::vector<Case> cases = {
      {"organisation only", {{"organizationId", "org-1"}}, base + "organizationId=org-1"},
      {"session beats organisation",
       {{"organizationId", "org-1"}, {"sessionId", "s 1"}, {"scope", "all"}},
       base + "sessionId=s+1&scope=all"},
      {"'&' and blank stay in one value",
       {{"organizationId", "a&b c"}, {"scope", "mine"}, {"limit", 20}},
       base + "organizationId=a%26b+c&scope=mine&limit=20"},
      {"blank q is no search", {{"organizationId", "org-1"}, {"q", " \t "}}, base + "organizationId=org-1"},
      {"before alone is no cursor", {{"organizationId", "org-1"}, {"before", "2026"}}, base + "organizationId=org-1"},
      {"beforeId alone is no cursor", {{"organizationId", "org-1"}, {"beforeId", "d"}}, base + "organizationId=org-1"},
      {"both halves make the cursor",
       {{"organizationId", "org-1"}, {"before", "2026-03-01T10:00:00+01:00"}, {"beforeId", "d/1"}},
       base + "organizationId=org-1&before=2026-03-01T10%3A00%3A00%2B01%3A00&beforeId=d%2F1"},
      {"null is absent",
       {{"sessionId", "s-1"}, {"scope", nullptr}, {"limit", nullptr}, {"q", nullptr}},
       base + "sessionId=s-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the count of one request true for every case, not just the first.
    web_.server().clear_requests();
    const auto answer = call(docs_.list_documents, "knowledge_list_documents", c.args);
    ASSERT_TRUE(answer) << message_of(answer);
    const auto sent = web_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_TRUE(sent[0].body.empty());
    // Searching backwards from position 0 makes this a prefix test. A JSON web token begins with
    // "ey", the base64url form of an opening brace and quote, so this shows that a real token is
    // sent.
    EXPECT_EQ(sent[0].header("Authorization").rfind("Bearer ey", 0), 0u);
    // All four keys are answered whatever the arguments were; a value that isn't known is null,
    // not left out.
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.value().items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"documents", "hasMore", "nextCursor", "total"}));
  }
}

TEST_F(DocumentReads, ASearchPostsItsTextUntrimmedWithTheCursor) {
  sign_in();
  web_.put_knowledge_document(document("d-1", "org-1", "2026-03-01T10:00:00Z"));
  // The title contains " Blut " with both blanks, so the untrimmed search text matches it, while
  // "Titel d-1" does not.
  Json match = document("d-2", "org-1", "2026-03-02T10:00:00Z");
  match["title"] = "Die Blut Werte";
  web_.put_knowledge_document(match);

  const auto answer = call(docs_.list_documents, "knowledge_list_documents",
                           {{"organizationId", "org-1"},
                            {"scope", "all"},
                            {"limit", 5},
                            {"q", " Blut "},
                            {"before", "2026-12-01T00:00:00Z"},
                            {"beforeId", "zz"}});
  ASSERT_TRUE(answer) << message_of(answer);
  const auto sent = web_sent();
  ASSERT_EQ(sent.size(), 1u);
  // A non-blank search text turns the listing into a POST, with the text in the body instead of
  // the URL.
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/knowledge/documents/search");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The cursor becomes a nested object here, whereas a plain listing sends its halves as two
  // parameters. Nothing is URL-encoded, and the blanks around the text stay.
  EXPECT_EQ(sent[0].body, R"({"cursor":{"before":"2026-12-01T00:00:00Z","beforeId":"zz"},"limit":5,)"
                          R"("organizationId":"org-1","q":" Blut ","scope":"all"})");
  const Json reply = answer_of(answer);
  ASSERT_EQ(reply.at("documents").size(), 1u);
  EXPECT_EQ(reply.at("documents")[0].at("id"), "d-2");
}

TEST_F(DocumentReads, RequestsThatCannotBeFormedSendNothing) {
  sign_in();
  struct Case {
    Json args;
    std::string message;
  };
  const std::string search = "Supabase error: A document search needs an organization and no session";
  // A search needs an organisation and refuses a session beside it, although a plain listing lets
  // the session win. In the last case the text is blank, so the listing's rule applies and its
  // message is expected.
  const std::vector<Case> cases = {
      {{{"q", "Blut"}}, search},
      {{{"q", "Blut"}, {"organizationId", "org-1"}, {"sessionId", "s-1"}}, search},
      {Json::object(), "Supabase error: Either org_id or session_id required"},
      {{{"scope", "mine"}, {"q", "  "}}, "Supabase error: Either org_id or session_id required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(message_of(call(docs_.list_documents, "knowledge_list_documents", c.args)), c.message);
  }
  // Checked once after the loop: the requests are not cleared in between, so a single one from any
  // case would show.
  EXPECT_TRUE(web_sent().empty());
}

TEST_F(DocumentReads, PagesFollowTheAnsweredCursorToTheEnd) {
  sign_in();
  // The third character of the id becomes the day, so "d-2" is dated 2026-03-02 and d-3 is the
  // newest.
  for (const char* id : {"d-1", "d-2", "d-3"})
    web_.put_knowledge_document(document(id, "org-1", std::string("2026-03-0") + id[2] + "T10:00:00Z"));
  // Newest of all but in another organisation; it must neither lead the first page nor raise the
  // total of 3.
  web_.put_knowledge_document(document("d-9", "org-2", "2026-03-09T10:00:00Z"));

  const Json first =
      answer_of(call(docs_.list_documents, "knowledge_list_documents", {{"organizationId", "org-1"}, {"limit", 2}}));
  ASSERT_EQ(first.at("documents").size(), 2u);
  EXPECT_EQ(first.at("documents")[0].at("id"), "d-3");
  EXPECT_EQ(first.at("hasMore"), true);
  EXPECT_EQ(first.at("total"), 3);
  // The cursor names the last document of the page, not the first of the next: d-3 and d-2 were
  // answered, so it holds the time and id of d-2.
  const Json cursor = first.at("nextCursor");
  EXPECT_EQ(cursor, (Json{{"before", "2026-03-02T10:00:00Z"}, {"beforeId", "d-2"}}));

  // Both halves go back just as they were answered. The page starts after d-2, so it holds d-1
  // alone and d-2 is not repeated.
  const Json second = answer_of(call(docs_.list_documents, "knowledge_list_documents",
                                     {{"organizationId", "org-1"},
                                      {"limit", 2},
                                      {"before", cursor.at("before")},
                                      {"beforeId", cursor.at("beforeId")}}));
  ASSERT_EQ(second.at("documents").size(), 1u);
  EXPECT_EQ(second.at("documents")[0].at("id"), "d-1");
  EXPECT_EQ(second.at("hasMore"), false);
  // The end shows in both fields: no more pages, and a null cursor.
  EXPECT_TRUE(second.at("nextCursor").is_null());
}

TEST_F(DocumentReads, ThePageAnswerIsReadWholeOrNotAtAll) {
  sign_in();
  struct Case {
    int status;
    std::string body;
    std::string outcome; // the reply as written, or the failure's text
  };
  // The expected position is built from the body's length because these errors are reported where
  // the outermost object closes. The body without hasMore has 16 characters, so its error is at
  // column 16.
  const std::string invalid = "Supabase error: Invalid documents response at line ";
  const std::string no_has_more = R"({"documents":[]})";
  // A total written as 12.0 is refused even though its value is whole; a count has to be a JSON
  // integer.
  const std::string float_total = R"({"documents":[],"hasMore":false,"total":12.0})";
  // The missing content belongs to the inner document, yet the position is still the end of the
  // whole body.
  const std::string no_content = R"({"documents":[{"id":"d","title":"T"}],"hasMore":false})";
  const std::vector<Case> cases = {
      {200, R"({"documents":[],"hasMore":false,"extra":1})",
       R"({"documents":[],"hasMore":false,"nextCursor":null,"total":null})"},
      {200, R"({"documents":[{"id":"d","title":"T","content":"C"}],"hasMore":true,"total":7})",
       R"({"documents":[{"id":"d","title":"T","content":"C","content_format":"markdown","tags":null,)"
       R"("isShared":false,"organizationId":null,"isOwner":false,"sourceSessionId":null,"isStale":false}],)"
       R"("hasMore":true,"nextCursor":null,"total":7})"},
      {200, no_has_more, invalid + "1 column " + std::to_string(no_has_more.size())},
      {200, float_total, invalid + "1 column " + std::to_string(float_total.size())},
      {200, "{\"documents\":\n[", invalid + "2 column 1"},
      {200, no_content, invalid + "1 column " + std::to_string(no_content.size())},
      {500, R"({"error":"internal"})", "Supabase error: Failed to list documents: HTTP 500"},
      {404, "", "Supabase error: Failed to list documents: HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    web_.answer_knowledge_documents(c.status, c.body);
    const auto answer = call(docs_.list_documents, "knowledge_list_documents", {{"organizationId", "org-1"}});
    // One comparison serves both kinds of case, since outcome holds either the reply as written or
    // the failure's message.
    EXPECT_EQ(answer ? text_of(answer) : message_of(answer), c.outcome);
  }
}

TEST_F(DocumentReads, OneDocumentIsReadByItsIdAsOnePathSegment) {
  sign_in();
  // Sent unencoded, this id would split into two path segments and a query. Encoded it stays one
  // segment, "a%2Fb%3Fc", and the document is found under its full id.
  web_.put_knowledge_document(Json{{"id", "a/b?c"}, {"title", "T"}, {"content", "<p>x</p>"}, {"tags", {"k"}}});

  const auto answer = call(docs_.get_document, "knowledge_get_document", {{"documentId", "a/b?c"}});
  ASSERT_TRUE(answer) << message_of(answer);
  const auto sent = web_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/knowledge/documents/a%2Fb%3Fc");
  // The format falls back to "markdown" even though the content is HTML: the default comes from
  // the missing field, not from looking at the text.
  EXPECT_EQ(text_of(answer), R"({"id":"a/b?c","title":"T","content":"<p>x</p>","content_format":"markdown",)"
                             R"("tags":["k"],"isShared":false,"organizationId":null,"isOwner":false,)"
                             R"("sourceSessionId":null,"isStale":false})");
}

TEST_F(DocumentReads, AMissingDocumentFailsWithTheAnswerBodyWhichTheLogShowsOnlyAtDebugLevel) {
  sign_in();
  test::LogCapture log;
  const auto answer = call(docs_.get_document, "knowledge_get_document", {{"documentId", "d-404"}});
  // Unlike the listing, this read puts the answer's body into the failure text.
  EXPECT_EQ(message_of(answer), R"(Supabase error: Failed to load document (HTTP 404): {"error":"not_found"})");

  const std::string text = log.text();
  EXPECT_NE(text.find("- HTTP Status: 404 (Not Found)"), std::string::npos) << text;
  // At error level just the size is logged; {"error":"not_found"} is 21 bytes long.
  EXPECT_NE(text.find("[error] - Error Body: 21 bytes"), std::string::npos) << text;
  std::size_t shown = 0;
  // Goes through each place where the body's text occurs and checks that its own line carries the
  // debug mark before it. If no line break precedes the match, rfind gives npos, and adding 1
  // wraps it to 0, the start of the log.
  for (std::size_t at = text.find("not_found"); at != std::string::npos; at = text.find("not_found", at + 1)) {
    const std::size_t line_start = text.rfind('\n', at) + 1;
    EXPECT_NE(text.substr(line_start, at - line_start).find("[debug]"), std::string::npos) << text;
    ++shown;
  }
  // Also guards the loop: with no occurrence at all it would check nothing and still pass.
  EXPECT_EQ(shown, 1u);
}

TEST_F(DocumentReads, ADocumentAnswerThatIsNoDocumentIsAnInvalidResponse) {
  sign_in();
  // A wrong wrapper key, a document without content and a body that isn't JSON all end in the same
  // message, without the line and column that the listing gives.
  for (const char* body : {R"({"doc":{}})", R"({"document":{"id":"d","title":"T"}})", "not json"}) {
    SCOPED_TRACE(body);
    web_.answer_knowledge_documents(200, body);
    EXPECT_EQ(message_of(call(docs_.get_document, "knowledge_get_document", {{"documentId", "d"}})),
              "Supabase error: Invalid response: error decoding response body");
  }
}

// A separate suite for the search window's listing, which takes no arguments and finds its
// organisation in the person's profile row.
class SearchSummaries : public DocsTest {};

TEST_F(SearchSummaries, SummariseTheDefaultOrganisationsFirstPage) {
  sign_in();
  // The sole source of the organisation id in the request below, as the command is called without
  // arguments.
  backend().set_rows("profiles", {Json{{"id", "u-1"}, {"default_organization_id", "org-1"}}});
  // Half a second past ten at +01:00 must come out as 09:00:00.500+00:00, in UTC and with three
  // decimals.
  Json full = document("d-1", "org-1", "2026-03-01T10:00:00.5+01:00");
  full["tags"] = {"Praxis", "Labor"};
  // The blanks and the line break have to reach the preview unchanged.
  full["contentPreview"] = "  Erste Zeile\n";
  web_.put_knowledge_document(full);
  Json bare = document("d-2", "org-1", "");
  // Without a modification time the summary takes the time of the call, which the two clock
  // readings around the call pin down.
  bare.erase("updatedAt");
  web_.put_knowledge_document(bare);
  web_.put_knowledge_document(document("d-9", "org-2", "2026-03-09T10:00:00Z"));

  const SystemTime before = now_utc();
  const auto answer = call(docs_.list_for_search, "list_documents_for_search");
  const SystemTime after = now_utc();
  ASSERT_TRUE(answer) << message_of(answer);
  const auto sent = web_sent();
  ASSERT_EQ(sent.size(), 1u);
  // No limit and no cursor are sent, so the summaries cover one page as the platform sizes it.
  EXPECT_EQ(sent[0].target, "/api/knowledge/documents?organizationId=org-1&scope=all");

  const Json reply = answer_of(answer);
  // The document of org-2 is left out although it is the newest.
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(to_json_text(answer.value()[0]),
            R"({"id":"d-1","title":"Titel d-1","updatedAt":"2026-03-01T09:00:00.500+00:00",)"
            R"("tags":["Praxis","Labor"],"preview":"  Erste Zeile\n"})");
  const Json& summary = reply[1];
  // Id, title and time only: tags and preview are left out when the document has none, where the
  // full listing would write null for the tags.
  EXPECT_EQ(summary.size(), 3u) << summary.dump();
  EXPECT_EQ(summary.at("id"), "d-2");
  const std::string updated = summary.at("updatedAt").get<std::string>();
  // Checked before parsing because the offset must be spelled out; an equivalent "Z" would parse
  // just as well.
  ASSERT_TRUE(updated.ends_with("+00:00")) << updated;
  const auto when = parse_rfc3339(updated);
  ASSERT_TRUE(when) << updated;
  // Written to the nanosecond at most, so the call's own time lies between the two readings.
  EXPECT_LE(before - std::chrono::nanoseconds(1), *when);
  EXPECT_LE(*when, after);
}

TEST_F(SearchSummaries, WithoutADefaultOrganisationTheListingIsRefusedNotEmpty) {
  sign_in();
  // No profile row at all and a row whose default is null must behave alike. An empty list would
  // suggest that the organisation has no documents, so the call fails instead.
  for (const auto& rows :
       {std::vector<Json>{}, std::vector<Json>{Json{{"id", "u-1"}, {"default_organization_id", nullptr}}}}) {
    backend().set_rows("profiles", rows);
    EXPECT_EQ(message_of(call(docs_.list_for_search, "list_documents_for_search")),
              "Supabase error: Either org_id or session_id required");
  }
  // Covers both rounds: without an organisation the web platform isn't asked at all.
  EXPECT_TRUE(web_sent().empty());
}

} // namespace
} // namespace corvella::knowledge_test
