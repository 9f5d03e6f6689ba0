// The notes records, URLs, request choice, refusal reading and log line, without a server.

#include <gtest/gtest.h>

#include "notes/note_records.hpp"
#include "notes/note_requests.hpp"

namespace corvella::notes {
namespace {

constexpr std::string_view kCanonical = "0f8e2a4c-91b3-4d6e-a7f0-5c3b2e1d9a88";

TEST(NoteIds, EveryStandardSpellingGivesTheCanonicalForm) {
  // Case may be mixed, the hyphens may be missing, and braces or the urn prefix may surround the
  // hyphenated form; all five give the same text, which is what makes the canonical form usable as
  // a key.
  for (const std::string_view spelling :
       {"0f8e2a4c-91b3-4d6e-a7f0-5c3b2e1d9a88", "0F8E2A4C-91B3-4D6E-A7F0-5C3B2E1D9A88",
        "0f8e2a4c91b34d6ea7f05c3b2e1d9a88", "{0f8e2a4c-91b3-4D6E-a7f0-5c3b2e1d9a88}",
        "urn:uuid:0f8e2a4c-91b3-4d6e-a7f0-5C3B2E1D9A88"}) {
    SCOPED_TRACE(spelling);
    const auto id = parse_id("note", spelling);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, kCanonical);
  }
}

TEST(NoteIds, AnythingElseIsRefusedNamingTheKindOnly) {
  struct Case {
    std::string_view kind;
    std::string_view text;
  };
  // These lie just outside the accepted spellings: no text at all, 31 digits where 32 are needed,
  // a path part before or after the id, the urn prefix in capitals, braces around the form without
  // hyphens, and a "g" among the hexadecimal digits.
  for (const auto& c : std::vector<Case>{{"organization", ""},
                                         {"note", "0f8e2a4c91b34d6ea7f05c3b2e1d9a8"},
                                         {"note", "../0f8e2a4c-91b3-4d6e-a7f0-5c3b2e1d9a88"},
                                         {"note", "0f8e2a4c-91b3-4d6e-a7f0-5c3b2e1d9a88/.."},
                                         {"note", "URN:UUID:0f8e2a4c-91b3-4d6e-a7f0-5c3b2e1d9a88"},
                                         {"note", "{0f8e2a4c91b34d6ea7f05c3b2e1d9a88}"},
                                         {"organization", "0g8e2a4c-91b3-4d6e-a7f0-5c3b2e1d9a88"}}) {
    SCOPED_TRACE(c.text);
    const auto id = parse_id(c.kind, c.text);
    ASSERT_FALSE(id);
    // The whole error is compared, so the message may name the kind of id but must not repeat the
    // refused text.
    EXPECT_EQ(id.error(), AppError::validation(std::string(c.kind) + " id is not a UUID"));
  }
}

TEST(NotesUrls, KeepTheBasePathAndDropItsQuery) {
  const NotesRoute item{NotesRoute::Item{std::string(kCanonical)}};
  struct Case {
    std::string base;
    NotesRoute route;
    std::string url;
  };
  // The base path is joined with exactly one slash, whether or not it ends in one, and its query
  // and fragment are dropped. Query values are form-encoded: a space becomes "+", "&" becomes %26
  // and "~" becomes %7E. An empty cursor is left out like a missing one. In an item id the slash
  // becomes %2F, so "../a" stays a single path segment and cannot climb out of /api/notes.
  const std::vector<Case> cases{
      {"https://web.example", item, "https://web.example/api/notes/" + std::string(kCanonical)},
      {"https://web.example/", NotesRoute{NotesRoute::Collection{}}, "https://web.example/api/notes"},
      {"https://web.example/x", NotesRoute{NotesRoute::Search{}}, "https://web.example/x/api/notes/search"},
      {"https://web.example/x/", NotesRoute{NotesRoute::Search{}}, "https://web.example/x/api/notes/search"},
      {"https://web.example/x/y?a=1#top", item, "https://web.example/x/y/api/notes/" + std::string(kCanonical)},
      {"http://127.0.0.1:8080", NotesRoute{NotesRoute::List{"o 1&x=2", std::nullopt}},
       "http://127.0.0.1:8080/api/notes?organizationId=o+1%26x%3D2"},
      {"https://web.example", NotesRoute{NotesRoute::List{"o", std::string("")}},
       "https://web.example/api/notes?organizationId=o"},
      {"https://web.example", NotesRoute{NotesRoute::List{"o", std::string("a+b/c=d~")}},
       "https://web.example/api/notes?organizationId=o&cursor=a%2Bb%2Fc%3Dd%7E"},
      {"https://web.example", NotesRoute{NotesRoute::Item{"../a"}}, "https://web.example/api/notes/..%2Fa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const auto url = notes_url(c.base, c.route);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, c.url);
  }
}

TEST(NotesUrls, ABaseThatCannotCarryAPathIsAConfigurationError) {
  // The first three have no scheme. The mailto address is a valid URL, but it has no hierarchical
  // path that the API path could be added to.
  for (const std::string_view base : {"", "not a url", "/api", "mailto:someone@example.com"}) {
    SCOPED_TRACE(base);
    const auto url = notes_url(base, NotesRoute{NotesRoute::Collection{}});
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), AppError::config("the web platform URL is not a valid base URL"));
  }
}

TEST(NotesListRequests, SearchOnlyForAQueryThatIsNotEmptyAndTheCursorWhereItBelongs) {
  struct Case {
    std::optional<std::string> query;
    std::optional<std::string> cursor;
    NotesListRequest::Kind kind;
    std::string url;
    std::optional<std::string> body;
  };
  // An empty query counts as none, but a single space is a search, because nothing is trimmed. For
  // a list the cursor goes into the URL and is encoded, "c/1" as c%2F1; for a search it goes into
  // the JSON body as it is, "c+1=" unchanged. An empty cursor is left out of the body too.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, NotesListRequest::Kind::List, "https://w.example/api/notes?organizationId=o-1",
       std::nullopt},
      {"", "c/1", NotesListRequest::Kind::List, "https://w.example/api/notes?organizationId=o-1&cursor=c%2F1",
       std::nullopt},
      {" ", std::nullopt, NotesListRequest::Kind::Search, "https://w.example/api/notes/search",
       R"({"organizationId":"o-1","q":" "})"},
      {"plan", "", NotesListRequest::Kind::Search, "https://w.example/api/notes/search",
       R"({"organizationId":"o-1","q":"plan"})"},
      {"plan", "c+1=", NotesListRequest::Kind::Search, "https://w.example/api/notes/search",
       R"({"cursor":"c+1=","organizationId":"o-1","q":"plan"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.value_or("<none>"));
    const auto request = notes_list_request("https://w.example", "o-1", c.query, c.cursor);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->kind, c.kind);
    EXPECT_EQ(request->url, c.url);
    // Compared as text, so the order of the keys counts; a list request must have no body at all.
    EXPECT_EQ(request->body ? std::optional(to_json_text(*request->body)) : std::nullopt, c.body);
    // Method and label both follow from the kind: a search is a POST with a body, a list a GET
    // without one.
    EXPECT_EQ(request->method(), c.kind == NotesListRequest::Kind::Search ? "POST" : "GET");
    EXPECT_EQ(request->label(), c.kind == NotesListRequest::Kind::Search ? "search" : "list");
  }
}

TEST(NotesRefusals, StatusAndBodyChooseTheError) {
  struct Case {
    std::uint16_t status;
    std::string body;
    AppError error;
  };
  const auto not_found = AppError::notes(NotesFailure::NotFound);
  const auto unavailable = AppError::notes(NotesFailure::Unavailable);
  // For every status but 404 the body plays no part: 401 is a missing sign-in even with
  // "not_found" in it, and 403 with the same body stays a network error. A 404 means a missing
  // note only if the whole body is a JSON object whose `error` is exactly "not_found". White space
  // around it and other keys do no harm, but trailing text, other capitals or a repeated key make
  // it "unavailable", as does an HTML page.
  const std::vector<Case> cases{
      {401, R"({"error":"not_found"})", AppError::unauthorized()},
      {401, "<html>", AppError::unauthorized()},
      {404, R"({"error":"not_found"})", not_found},
      {404, " \n{\"error\":\"not_found\",\"detail\":\"gone\"}\t ", not_found},
      {404, R"({"error":"not_found"} x)", unavailable},
      {404, R"({"error":"NOT_FOUND"})", unavailable},
      {404, R"({"error":"not_found","error":"not_found"})", unavailable},
      {404, R"({"error":"gone"})", unavailable},
      {404, R"({"message":"not_found"})", unavailable},
      {404, "<!doctype html><h1>404</h1>", unavailable},
      {404, "", unavailable},
      {409, "", AppError::notes(NotesFailure::Conflict)},
      {413, "<html>", AppError::notes(NotesFailure::TooLarge)},
      {403, R"({"error":"not_found"})", AppError::network("notes API answered HTTP 403")},
      {500, "", AppError::network("notes API answered HTTP 500")},
      {302, "", AppError::network("notes API answered HTTP 302")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(classify_failure(c.status, c.body), c.error);
  }
  // The two meanings of a 404 must stay apart up to the front end: one note is gone, or the server
  // has no notes API.
  EXPECT_EQ(classify_failure(404, R"({"error":"not_found"})").to_serializable().to_json()["code"], "NOTE_NOT_FOUND");
  EXPECT_EQ(classify_failure(404, "").message(), "Notes: notes API not available on this server");
}

TEST(NotesLogLine, NamesMethodLabelStatusAndWholeMilliseconds) {
  using namespace std::chrono;
  // 84 ms and 999 µs are logged as 84ms: the rest is cut off and not rounded up.
  EXPECT_EQ(request_log_line("PATCH", "note", 200, milliseconds(84) + microseconds(999)),
            "[NOTES] PATCH note \u2192 200 in 84ms");
  // Without a status there was no answer; the line says so in the status's place and still gives
  // the time spent waiting.
  EXPECT_EQ(request_log_line("GET", "list", std::nullopt, milliseconds(15003)),
            "[NOTES] GET list \u2192 no response in 15003ms");
}

TEST(NoteRecords, AnswersAreReadStrictlyAndWrittenInTheirOrder) {
  // Unknown keys, here `extra` and `more`, are ignored in reading and do not come back in writing.
  // The optional fields work the other way round: absent in the input, coverImageId and nextCursor
  // are written as null.
  const auto page = read_json_text<NotesPage>(
      R"({"notes":[{"id":"n1","title":"T","preview":"P","updatedAt":"u","extra":1},)"
      R"({"id":"n2","title":"T2","preview":"","updatedAt":"u2","coverImageId":"img"}],"more":true})");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(to_json_text(page->to_json()),
            R"({"notes":[{"id":"n1","title":"T","preview":"P","updatedAt":"u","coverImageId":null},)"
            R"({"id":"n2","title":"T2","preview":"","updatedAt":"u2","coverImageId":"img"}],"nextCursor":null})");
  // The keys arrive in another order and must leave in the record's own. The revision is the
  // largest signed 64-bit number; passing through a double would turn it into 9223372036854775808.
  const auto note = read_json_text<Note>(
      R"({"updatedAt":"u","createdAt":"c","revision":9223372036854775807,"contentHtml":"<p>x</p>","title":"T",)"
      R"("organizationId":"o","id":"n"})");
  ASSERT_TRUE(note) << note.error().message;
  EXPECT_EQ(to_json_text(note->to_json()),
            R"({"id":"n","organizationId":"o","title":"T","contentHtml":"<p>x</p>","revision":9223372036854775807,)"
            R"("createdAt":"c","updatedAt":"u"})");
  // A negative revision is taken as it is; reading checks the type and not the range.
  EXPECT_EQ(to_json_text(read_json_text<NoteSaved>(R"({"revision":-3,"updatedAt":"u"})")->to_json()),
            R"({"revision":-3,"updatedAt":"u"})");

  // Each text has one thing wrong with it: createdAt is missing, the revision is a string, it is
  // written as 1.0 or as 1e2, or `id` is given twice. 1.0 and 1e2 are whole in value, but JSON
  // readers take such a notation as floating point, and only an integer is accepted.
  for (
      const std::string_view refused : {
          R"({"id":"n","organizationId":"o","title":"T","contentHtml":"","revision":1,"updatedAt":"u"})",
          R"({"id":"n","organizationId":"o","title":"T","contentHtml":"","revision":"1","createdAt":"c","updatedAt":"u"})",
          R"({"id":"n","organizationId":"o","title":"T","contentHtml":"","revision":1.0,"createdAt":"c","updatedAt":"u"})",
          R"({"id":"n","organizationId":"o","title":"T","contentHtml":"","revision":1e2,"createdAt":"c","updatedAt":"u"})",
          R"({"id":"n","id":"m","organizationId":"o","title":"T","contentHtml":"","revision":1,"createdAt":"c","updatedAt":"u"})",
      }) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(read_json_text<Note>(refused));
  }
  // One entry without updatedAt makes the whole page unreadable; entries are not dropped one by
  // one.
  EXPECT_FALSE(read_json_text<NotesPage>(R"({"notes":[{"id":"n1","title":"T","preview":"P"}]})"));
  // nextCursor may be missing from a page, `notes` may not.
  EXPECT_FALSE(read_json_text<NotesPage>(R"({"nextCursor":"c"})"));
}

TEST(NoteRecords, RequestBodiesCarryOnlyTheirKeysInAscendingOrder) {
  // `revision` and `pinned` are no part of a create request and must not reach the body. The keys
  // come out in alphabetical order here, unlike the records above, which keep an order of their
  // own.
  const auto create = read_json_text<CreateNote>(
      R"({"title":"T","organizationId":"o","id":"n","contentHtml":"<p/>","revision":4,"pinned":true})");
  ASSERT_TRUE(create) << create.error().message;
  EXPECT_EQ(to_json_text(create->to_body()), R"({"contentHtml":"<p/>","id":"n","organizationId":"o","title":"T"})");

  struct Case {
    std::string patch;
    std::string body;
  };
  // A null is treated like a missing key and left out, so a patch that gives null for title and
  // content sends the expected revision alone. A patch therefore cannot set a field to null.
  for (const auto& c : std::vector<Case>{
           {R"({"expectedRevision":3})", R"({"expectedRevision":3})"},
           {R"({"expectedRevision":3,"title":null,"contentHtml":null})", R"({"expectedRevision":3})"},
           {R"({"title":"T","expectedRevision":3})", R"({"expectedRevision":3,"title":"T"})"},
           {R"({"contentHtml":"c","title":"T","expectedRevision":-1})",
            R"({"contentHtml":"c","expectedRevision":-1,"title":"T"})"},
       }) {
    SCOPED_TRACE(c.patch);
    const auto patch = read_json_text<UpdateNote>(c.patch);
    ASSERT_TRUE(patch) << patch.error().message;
    EXPECT_EQ(to_json_text(patch->to_body()), c.body);
  }
  // expectedRevision is the one field a patch must have, and it must be an integer: 2.5 is refused
  // and not rounded.
  EXPECT_FALSE(read_json_text<UpdateNote>(R"({"title":"T"})"));
  EXPECT_FALSE(read_json_text<UpdateNote>(R"({"expectedRevision":2.5})"));
}

} // namespace
} // namespace corvella::notes
