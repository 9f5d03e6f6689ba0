// The five notes commands against the fake web platform's notes service, through the real sign-in
// path (the keychain holds a token the fake backend issued): what each sends, what comes back, what is
// logged.

#include <gtest/gtest.h>

#include "http/http.hpp"
#include "notes/notes_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::notes_test {
namespace {

// Each test builds the command bundle with commands(), runs one body through call(), and then
// compares three records: the answer, the requests the fake platform stored, and the captured log
// text. The fake behind web_ is the shared state, holding the notes, the request record and any
// canned answer, so a test that needs a fresh count clears the record first. Setup signs a user in
// before the test body, and the signed-out case has to undo that. Expected bodies and answers are
// mostly compared as exact text, so key order, null fields and extra keys count too.
constexpr std::string_view kOrg = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
// The same UUID as kOrg, in braces and upper case. Tests send this spelling and expect kOrg on the
// wire and in the answer.
constexpr std::string_view kOrgUpper = "{A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D}";
// Written in the lower-case hyphenated form the commands put in URLs, so it can be compared with
// sent paths directly.
constexpr std::string_view kNote = "0f8e2a4c-91b3-4d6e-a7f0-5c3b2e1d9a88";

class NotesCommands : public NotesFixture {
 protected:
  void SetUp() override {
    // Must come first: the base setup creates web_ and prepares the services fixture that sign_in
    // takes its token from.
    NotesFixture::SetUp();
    // A failed ASSERT inside sign_in only leaves that helper, but gtest skips the test body after
    // a fatal failure in SetUp, so no test runs half signed in.
    sign_in();
  }

  // Places a note in the fake's store directly, without running a command. That lets a test choose
  // the revision itself, such as the 4 the conflict test needs.
  void put(std::string id, std::string title, std::string content = "<p>body</p>", long long revision = 1) {
    // The two timestamps differ by a day, so an answer that showed the creation time as updatedAt
    // would fail the list comparison.
    web_->put_note({std::move(id), std::string(kOrg), std::move(title), std::move(content), revision,
                    "2026-12-01T08:00:00.000Z", "2026-12-02T08:00:00.000Z"});
  }
};

TEST_F(NotesCommands, ListOrSearchByTheQueryAsGivenUntrimmed) {
  put(std::string(kNote), "Plan-Monday");
  const auto notes = commands();
  struct Case {
    Json args;
    std::string method;
    std::string path;
    std::string label;
  };
  // The first three rows show that a missing, null or empty query means the plain list. The fourth
  // marks the border: one space is already a query and goes out as a search.
  const std::vector<Case> cases{
      {Json{{"organizationId", kOrg}}, "GET", "/api/notes", "GET list"},
      {Json{{"organizationId", kOrg}, {"query", nullptr}}, "GET", "/api/notes", "GET list"},
      {Json{{"organizationId", kOrg}, {"query", ""}}, "GET", "/api/notes", "GET list"},
      {Json{{"organizationId", kOrg}, {"query", " "}}, "POST", "/api/notes/search", "POST search"},
      {Json{{"organizationId", kOrg}, {"query", "Plan"}}, "POST", "/api/notes/search", "POST search"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Without this the count of one below would include the requests of earlier cases.
    web_->server().clear_requests();
    // A new capture per case, so a log line from an earlier GET cannot satisfy the check for this
    // one.
    test::LogCapture log;
    const auto answer = call(notes.notes_list, c.args);
    ASSERT_TRUE(answer) << answer.error().value.dump();
    const auto sent = web_->notes_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].path, c.path);
    // The match stops after "in " because the elapsed time that follows changes from run to run.
    EXPECT_NE(log.text().find("[NOTES] " + c.label + " \u2192 200 in "), std::string::npos) << log.text();
    if (c.method == "POST") {
      EXPECT_EQ(sent[0].query, "");
      // The argument is called query but travels as q. The exact text also shows that no cursor
      // key is sent when none was given.
      EXPECT_EQ(sent[0].body, R"({"organizationId":")" + std::string(kOrg) + R"(","q":")" +
                                  c.args["query"].get<std::string>() + R"("})");
      EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    } else {
      // The list carries the organization in the URL and has no body, the reverse of the search.
      EXPECT_EQ(sent[0].query, "organizationId=" + std::string(kOrg));
      EXPECT_EQ(sent[0].body, "");
    }
  }
  // A query of one space finds nothing here; the plain list finds the note.
  EXPECT_EQ(to_json_text(call(notes.notes_list, Json{{"organizationId", kOrg}, {"query", " "}}).value()),
            R"({"notes":[],"nextCursor":null})");
  // The short content comes back whole as the preview, and nextCursor is null because a single
  // note fits on one page.
  EXPECT_EQ(to_json_text(call(notes.notes_list, Json{{"organizationId", kOrg}}).value()),
            R"({"notes":[{"id":")" + std::string(kNote) +
                R"(","title":"Plan-Monday","preview":"<p>body</p>","updatedAt":"2026-12-02T08:00:00.000Z",)"
                R"("coverImageId":null}],"nextCursor":null})");
}

TEST_F(NotesCommands, CursorsTravelUnchangedThroughEveryPage) {
  // The index becomes the first eight hex digits, for example
  // 00000003-0000-4000-8000-000000000000, which gives five distinct ids in valid UUID form.
  for (int i = 0; i < 5; ++i) put(fmt::format("{:08x}-0000-4000-8000-000000000000", i), "Note " + std::to_string(i));
  web_->set_notes_page_size(2);
  const auto notes = commands();
  // The first round has no query and pages through GET. The second searches for "Note", which all
  // five titles contain, so both routes must return the same pages.
  for (const std::optional<std::string>& query : {std::optional<std::string>(), std::optional<std::string>("Note")}) {
    SCOPED_TRACE(query.value_or("<list>"));
    web_->server().clear_requests();
    std::vector<std::string> titles;
    // The first page is asked for with a null cursor; later rounds pass back what the previous
    // answer gave.
    Json cursor = nullptr;
    // Three pages are expected. The bound of ten ends the test if a cursor never becomes null, and
    // the checks below then fail instead of the loop hanging.
    for (int page = 0; page < 10; ++page) {
      Json args{{"organizationId", kOrg}, {"cursor", cursor}};
      if (query) args["query"] = *query;
      const auto answer = call(notes.notes_list, args);
      ASSERT_TRUE(answer) << answer.error().value.dump();
      for (const auto& entry : answer.value()["notes"]) titles.push_back(entry["title"]);
      cursor = Json(answer.value()["nextCursor"]);
      if (cursor.is_null()) break;
      // Guards the test itself: a cursor without these characters would pass the encoding checks
      // even if nothing were encoded.
      EXPECT_NE(cursor.get<std::string>().find_first_of("+/="), std::string::npos) << "a cursor worth encoding";
    }
    // One list of titles over the pages shows that no note is lost, repeated or reordered where
    // one page ends and the next begins.
    EXPECT_EQ(titles, (std::vector<std::string>{"Note 0", "Note 1", "Note 2", "Note 3", "Note 4"}));
    const auto sent = web_->notes_requests();
    // Five notes in pages of two give 2 + 2 + 1, hence three requests.
    ASSERT_EQ(sent.size(), 3u);
    if (!query) {
      // The cursor n+/=2== needs + as %2B, / as %2F and = as %3D. A bare + in a query string is
      // commonly read back as a space, which would change the cursor.
      EXPECT_EQ(sent[1].query, "organizationId=" + std::string(kOrg) + "&cursor=n%2B%2F%3D2%3D%3D");
      // The decoded parameter must equal the original, which rules out encoding twice.
      EXPECT_EQ(sent[1].params.find("cursor")->second, "n+/=2==");
    } else {
      // In the JSON body the cursor stands as it is; percent-encoding belongs to the URL alone.
      EXPECT_EQ(parse_json(sent[1].body).value()["cursor"], "n+/=2==");
    }
  }

  // An empty cursor is no cursor, in the URL and in the body.
  web_->server().clear_requests();
  ASSERT_TRUE(call(notes.notes_list, Json{{"organizationId", kOrg}, {"cursor", ""}}));
  ASSERT_TRUE(call(notes.notes_list, Json{{"organizationId", kOrg}, {"cursor", ""}, {"query", "N"}}));
  const auto sent = web_->notes_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "organizationId=" + std::string(kOrg));
  EXPECT_FALSE(parse_json(sent[1].body).value().contains("cursor"));
}

TEST_F(NotesCommands, IdsGoOutCanonicalInUrlAndBody) {
  const auto notes = commands();
  // Differs from note_spelled only in the case of the prefix, so the refusal below can only come
  // from that.
  const std::string note_upper = "URN:UUID:0F8E2A4C-91B3-4D6E-A7F0-5C3B2E1D9A88";
  const std::string note_spelled = "urn:uuid:0F8E2A4C-91B3-4D6E-A7F0-5C3B2E1D9A88";
  const std::string note_compact = "0F8E2A4C91B34D6EA7F05C3B2E1D9A88";
  ASSERT_FALSE(call(notes.notes_get, Json{{"id", note_upper}})) << "the prefix is lower case only";

  // Mixes a compact note id with a braced upper-case organization id, and passes revision 7 to see
  // what becomes of it.
  const auto created = call(notes.notes_create, Json{{"note",
                                                      {{"id", note_compact},
                                                       {"organizationId", kOrgUpper},
                                                       {"title", "Übergabe"},
                                                       {"contentHtml", "<p>a</p>"},
                                                       {"revision", 7}}}});
  ASSERT_TRUE(created) << created.error().value.dump();
  // Both ids return in canonical form. The revision is 1, not the 7 passed in: a new note starts
  // at the server's own count.
  EXPECT_EQ(to_json_text(created.value()),
            R"({"id":")" + std::string(kNote) + R"(","organizationId":")" + std::string(kOrg) +
                R"(","title":"Übergabe","contentHtml":"<p>a</p>","revision":1,)"
                R"("createdAt":"2026-12-18T09:00:11.000Z","updatedAt":"2026-12-18T09:00:11.000Z"})");
  ASSERT_TRUE(call(notes.notes_get, Json{{"id", note_spelled}}));
  ASSERT_TRUE(call(notes.notes_list, Json{{"organizationId", kOrgUpper}}));
  ASSERT_TRUE(call(notes.notes_list, Json{{"organizationId", "A1B2C3D4E5F64A7B8C9D0E1F2A3B4C5D"}, {"query", "Ü"}}));
  // A patch with nothing but expectedRevision is accepted, and the body check below shows that no
  // empty title or content is added to it.
  ASSERT_TRUE(call(notes.notes_update, Json{{"id", note_compact}, {"patch", {{"expectedRevision", 1}}}}));
  ASSERT_TRUE(call(notes.notes_remove, Json{{"id", "{" + std::string(kNote) + "}"}}));

  const auto sent = web_->notes_requests();
  // Create, get, list, search, update and remove make six. The get with the upper-case prefix is
  // not among them, so it was refused before sending.
  ASSERT_EQ(sent.size(), 6u);
  // The revision passed to create is absent here, so it is dropped on the client side rather than
  // ignored by the server.
  EXPECT_EQ(sent[0].body, R"({"contentHtml":"<p>a</p>","id":")" + std::string(kNote) + R"(","organizationId":")" +
                              std::string(kOrg) + R"(","title":"Übergabe"})");
  EXPECT_EQ(sent[1].path, "/api/notes/" + std::string(kNote));
  EXPECT_EQ(sent[2].query, "organizationId=" + std::string(kOrg));
  EXPECT_EQ(parse_json(sent[3].body).value()["organizationId"], kOrg);
  EXPECT_EQ(sent[4].path, "/api/notes/" + std::string(kNote));
  EXPECT_EQ(sent[4].body, R"({"expectedRevision":1})");
  EXPECT_EQ(sent[5].path, "/api/notes/" + std::string(kNote));
  // The note was created under a compact id and removed under a braced one; an empty store shows
  // both spellings reached the same note.
  EXPECT_TRUE(web_->notes().empty());
}

TEST_F(NotesCommands, OnlyTheUpdateOfANoteAsksForEditorImages) {
  const auto notes = commands();
  const Json note{{"id", kNote}, {"organizationId", kOrg}, {"title", "T"}, {"contentHtml", "<p>x</p>"}};
  ASSERT_TRUE(call(notes.notes_create, Json{{"note", note}}));
  ASSERT_TRUE(call(notes.notes_get, Json{{"id", kNote}}));
  ASSERT_TRUE(call(notes.notes_list, Json{{"organizationId", kOrg}}));
  ASSERT_TRUE(call(notes.notes_list, Json{{"organizationId", kOrg}, {"query", "T"}}));
  const auto saved =
      call(notes.notes_update, Json{{"id", kNote}, {"patch", {{"expectedRevision", 1}, {"title", "T2"}}}});
  ASSERT_TRUE(saved) << saved.error().value.dump();
  // An update answers with the new revision and time only, not the whole note. The revision goes
  // from 1 to 2, and the caller needs it as expectedRevision for its next save.
  EXPECT_EQ(to_json_text(saved.value()), R"({"revision":2,"updatedAt":"2026-12-18T09:00:12.000Z"})");
  ASSERT_TRUE(call(notes.notes_remove, Json{{"id", kNote}}));
  for (const auto& request : web_->notes_requests()) {
    SCOPED_TRACE(request.method + " " + request.path);
    // A header that was not sent reads as an empty string here, so the check covers both its
    // presence on PATCH and its absence elsewhere.
    EXPECT_EQ(request.header("X-Editor-Images"), request.method == "PATCH" ? "1" : "");
    // rfind with position 0 is a starts-with test. It checks that a JWT is attached without tying
    // the test to one token.
    EXPECT_EQ(request.header("Authorization").rfind("Bearer ey", 0), 0u);
  }
}

// For a get, a missing note is a normal result, so the answer succeeds with null. For a removal
// the same situation is an error the caller can tell apart by its code.
TEST_F(NotesCommands, AMissingNoteIsNullForGetAndNotFoundForRemove) {
  const auto notes = commands();
  const auto got = call(notes.notes_get, Json{{"id", kNote}});
  ASSERT_TRUE(got) << got.error().value.dump();
  EXPECT_TRUE(got.value().is_null());
  EXPECT_EQ(error_of(call(notes.notes_remove, Json{{"id", kNote}})),
            (Json{{"code", "NOTE_NOT_FOUND"}, {"message", "Notes: note not found"}, {"details", nullptr}}));
  // One request per command: neither outcome is retried.
  EXPECT_EQ(web_->notes_requests().size(), 2u);
}

TEST_F(NotesCommands, AServerWithoutTheNotesApiIsUnavailableAndNamedByItsBaseOnly) {
  // The HTML body is what matters. The same status with the API's own JSON error would mean a
  // missing note.
  web_->answer_notes(404, "<!doctype html><title>Not Found</title>", "text/html");
  // The base has a path, a query and a fragment, so the log check can show that the path is kept
  // and the rest is cut off.
  const auto notes = commands(web_->base_url() + "/prefix?token=secret#frag");
  test::LogCapture log;
  // Both commands give a 404 a meaning of their own, null or NOTE_NOT_FOUND, and neither may do so
  // for a page that is not the API's.
  for (const auto& body : {notes.notes_get, notes.notes_remove}) {
    EXPECT_EQ(error_of(call(body, Json{{"id", kNote}}))["code"], "NOTES_UNAVAILABLE");
  }
  const std::string expected = "[NOTES] " + web_->base_url() +
                               "/prefix has no notes API (HTTP 404 without the API's answer) \u2014 is this web "
                               "server older than the notes feature?";
  const std::string text = log.text();
  ASSERT_NE(text.find(expected), std::string::npos) << text;
  // The second search starts one character after the first hit, so it succeeds only if the line
  // occurs again, once for each of the two commands.
  EXPECT_NE(text.find(expected, text.find(expected) + 1), std::string::npos) << "one line per answer";
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("/api/notes"), std::string::npos);
}

// The stored note is at revision 4 and the patch expects 3, so the save rests on an outdated copy.
// The content must stay as it was, and the command must not try again by itself, as that could
// overwrite the other change.
TEST_F(NotesCommands, AStaleRevisionIsAConflictAfterOneRequest) {
  put(std::string(kNote), "T", "<p>x</p>", 4);
  const auto notes = commands();
  const auto answer =
      call(notes.notes_update, Json{{"id", kNote}, {"patch", {{"expectedRevision", 3}, {"contentHtml", "<p>y</p>"}}}});
  EXPECT_EQ(error_of(answer),
            (Json{{"code", "NOTE_CONFLICT"}, {"message", "Notes: note changed elsewhere"}, {"details", nullptr}}));
  const auto sent = web_->notes_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PATCH");
  EXPECT_EQ(web_->notes().at(0).content_html, "<p>x</p>");
}

TEST_F(NotesCommands, RefusalsByStatusMapToTheirErrors) {
  const auto notes = commands();
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
  };
  // The status alone decides, except for 404, where the body does: the API's not_found means a
  // missing note, an empty body means no notes API. 409 and 413 are recognised without a readable
  // body, and statuses without a meaning of their own keep their number in the message.
  const std::vector<Case> cases{
      {401, R"({"error":"unauthorized"})", "UNAUTHORIZED", "Unauthorized - please sign in"},
      {404, R"({"error":"not_found"})", "NOTE_NOT_FOUND", "Notes: note not found"},
      {404, "", "NOTES_UNAVAILABLE", "Notes: notes API not available on this server"},
      {409, "", "NOTE_CONFLICT", "Notes: note changed elsewhere"},
      {413, "<html>too big</html>", "NOTE_TOO_LARGE", "Notes: note too large"},
      {500, R"({"error":"boom"})", "NETWORK_ERROR", "Network error: notes API answered HTTP 500"},
      {403, "", "NETWORK_ERROR", "Network error: notes API answered HTTP 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    web_->answer_notes(c.status, c.body);
    const auto error = error_of(call(notes.notes_update, Json{{"id", kNote}, {"patch", {{"expectedRevision", 1}}}}));
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], c.message);
  }
}

TEST_F(NotesCommands, AnUnreadableSuccessIsANetworkErrorLoggedByItsLabelOnly) {
  const auto notes = commands();
  struct Case {
    std::string body;
    commands::CommandBody command;
    Json args;
    std::string label;
  };
  const Json update{{"id", kNote}, {"patch", {{"expectedRevision", 1}}}};
  // The rows break in different ways: an empty body, a missing revision, a revision sent as a
  // string, text after the closing brace, a repeated key, an incomplete list entry and HTML. Three
  // of them carry secret-text, which the log must not quote.
  const std::vector<Case> cases{
      {"", notes.notes_update, update, "note"},
      {R"({"updatedAt":"u"})", notes.notes_update, update, "note"},
      {R"({"revision":"2","updatedAt":"u"})", notes.notes_update, update, "note"},
      {R"({"revision":2,"updatedAt":"u"} trailing)", notes.notes_update, update, "note"},
      {R"({"revision":2,"revision":3,"updatedAt":"secret-text"})", notes.notes_update, update, "note"},
      {R"({"notes":[{"id":"x","title":"secret-text"}]})", notes.notes_list, Json{{"organizationId", kOrg}}, "list"},
      {"<html>secret-text</html>", notes.notes_get, Json{{"id", kNote}}, "note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The status is a success in each row, so only the body can cause the error.
    web_->answer_notes(200, c.body);
    test::LogCapture log;
    EXPECT_EQ(error_of(call(c.command, c.args)),
              (Json{{"code", "NETWORK_ERROR"},
                    {"message", "Network error: the notes API sent an answer this app cannot read"},
                    {"details", nullptr}}));
    const std::string line = "[NOTES] " + c.label + ": the answer did not match the expected shape";
    const std::string text = log.text();
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // Here the repeated search must find nothing, which limits the error to one log line per
    // answer.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "logged once";
    EXPECT_NE(text.find("[error]"), std::string::npos);
    EXPECT_EQ(text.find("secret-text"), std::string::npos);
  }
  // Extra keys are no fault; 201 is a success.
  web_->answer_notes(201, R"({"revision":2,"updatedAt":"u","merged":false})");
  EXPECT_TRUE(call(notes.notes_update, update));
  // A removal reads no body: 200 with one, 204 without.
  for (const auto& [status, body] : {std::pair{200, "not json at all"}, std::pair{204, ""}}) {
    web_->answer_notes(status, body);
    const auto removed = call(notes.notes_remove, Json{{"id", kNote}});
    ASSERT_TRUE(removed) << removed.error().value.dump();
    // The answer is null in both rows, so callers need not care which success status the server
    // chose.
    EXPECT_TRUE(removed.value().is_null());
  }
}

TEST_F(NotesCommands, ABodyThatBreaksOffAfterTheHeadIsAnUnreadableAnswer) {
  // The head arrives at once; the rest of the body would come after the client's time is up.
  web_->server().route(
      "GET", "^.*/api/notes/.*$",
      web_->server().pieces({R"({"id":")", R"(x"})"}, "application/json", false, std::chrono::milliseconds(2000)));
  test::LogCapture log;
  // The client waits 500 ms while the pieces are 2000 ms apart, so time runs out after the status
  // has arrived but before the JSON is complete.
  const auto answer = call(commands({}, std::chrono::milliseconds(500)).notes_get, Json{{"id", kNote}});
  // Once a status has come, the failure counts as an unreadable answer, not as the "request timed
  // out" used when no response arrives.
  EXPECT_EQ(error_of(answer)["message"], "Network error: the notes API sent an answer this app cannot read");
  const std::string text = log.text();
  EXPECT_NE(text.find("[info] [NOTES] GET note \u2192 200 in "), std::string::npos) << text;
  EXPECT_NE(text.find("[error] [NOTES] note: the answer did not match the expected shape"), std::string::npos) << text;
}

TEST_F(NotesCommands, AnAnswerPastItsBudgetSaysItIsTooLarge) {
  // The filler alone is as long as kJsonBodyLimit, and the nine characters of JSON around it push
  // the body over. It also lacks most fields of a note, but the message must name the size, not
  // the shape.
  const std::string huge = R"({"id":")" + std::string(kJsonBodyLimit, 'x') + R"("})";
  web_->server().route("GET", "^.*/api/notes/.*$", web_->server().respond(200, huge, "application/json"));
  const auto answer = call(commands({}).notes_get, Json{{"id", kNote}});
  EXPECT_EQ(error_of(answer)["message"],
            "Network error: the notes API sent an answer larger than the 4194304 bytes this app accepts");
}

TEST_F(NotesCommands, ATimeOutAndAnUnreachableServerSayWhichItWas) {
  web_->stall_notes();
  test::LogCapture log;
  // The stalled service sends no status at all, so the log line says "no response" where a status
  // would stand.
  const auto timed_out = call(commands({}, std::chrono::milliseconds(300)).notes_get, Json{{"id", kNote}});
  EXPECT_EQ(error_of(timed_out)["message"], "Network error: notes request timed out");
  EXPECT_NE(log.text().find("[warning] [NOTES] GET note \u2192 no response in "), std::string::npos) << log.text();

  // A port nobody listens on.
  std::string unreachable;
  {
    // Starting a server yields a real local port, and leaving the block destroys the server. The
    // address stays well formed but the connection is refused, which fails faster than a time-out.
    testing::FakeHttpServer closed;
    closed.start();
    unreachable = closed.base_url();
  }
  const auto refused = call(commands(unreachable).notes_list, Json{{"organizationId", kOrg}});
  EXPECT_EQ(error_of(refused), (Json{{"code", "NETWORK_ERROR"},
                                     {"message", "Network error: notes request could not reach the server"},
                                     {"details", nullptr}}));
  // The capture spans both failures, so neither the stalled nor the refused request may put the
  // server's address in the log.
  EXPECT_EQ(log.text().find("127.0.0.1"), std::string::npos) << log.text();
}

TEST_F(NotesCommands, ABasePathPrefixIsKeptForEveryRequest) {
  // The trailing slash is deliberate: joining it with /api/notes must not give a double slash,
  // which the exact paths below would show.
  const auto notes = commands(web_->base_url() + "/team/web/");
  const Json note{{"id", kNote}, {"organizationId", kOrg}, {"title", "T"}, {"contentHtml", "<p>x</p>"}};
  ASSERT_TRUE(call(notes.notes_create, Json{{"note", note}}));
  ASSERT_TRUE(call(notes.notes_list, Json{{"organizationId", kOrg}}));
  ASSERT_TRUE(call(notes.notes_list, Json{{"organizationId", kOrg}, {"query", "T"}}));
  const auto got = call(notes.notes_get, Json{{"id", kNote}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value()["title"], "T");
  ASSERT_TRUE(call(notes.notes_update, Json{{"id", kNote}, {"patch", {{"expectedRevision", 1}}}}));
  ASSERT_TRUE(call(notes.notes_remove, Json{{"id", kNote}}));
  std::vector<std::string> paths;
  for (const auto& request : web_->notes_requests()) paths.push_back(request.method + " " + request.path);
  const std::string item = "/team/web/api/notes/" + std::string(kNote);
  // The list is compared as a whole, so it also fixes the order and shows one request per command.
  EXPECT_EQ(paths, (std::vector<std::string>{"POST /team/web/api/notes", "GET /team/web/api/notes",
                                             "POST /team/web/api/notes/search", "GET " + item, "PATCH " + item,
                                             "DELETE " + item}));
}

TEST_F(NotesCommands, FaultsFoundBeforeSendingSendNothing) {
  struct Case {
    std::string base;
    // The commands are built inside the loop because the base differs per case, so a row stores
    // how to pick a body rather than the body itself.
    commands::CommandBody (*pick)(const commands::NotesCommands&);
    Json args;
    Json error;
  };
  const auto validation = [](std::string text) {
    return Json{{"code", "VALIDATION_ERROR"}, {"message", "Validation error: " + text}, {"details", nullptr}};
  };
  const Json config{{"code", "CONFIG_ERROR"},
                    {"message", "Configuration error: the web platform URL is not a valid base URL"},
                    {"details", nullptr}};
  // An empty base stands for the fake's own address, so those rows can fail only on their
  // arguments. The first create has two bad ids and must report the note id; the second has a
  // valid note id and reaches the organization check. The mailto row has the form of a URL but
  // cannot serve as a base for requests.
  const std::vector<Case> cases{
      {"", [](const auto& c) { return c.notes_list; }, Json{{"organizationId", "org-1"}},
       validation("organization id is not a UUID")},
      {"", [](const auto& c) { return c.notes_get; }, Json{{"id", "../" + std::string(kNote)}},
       validation("note id is not a UUID")},
      {"", [](const auto& c) { return c.notes_create; },
       Json{{"note", {{"id", "x"}, {"organizationId", "y"}, {"title", ""}, {"contentHtml", ""}}}},
       validation("note id is not a UUID")},
      {"", [](const auto& c) { return c.notes_create; },
       Json{{"note", {{"id", kNote}, {"organizationId", "y"}, {"title", ""}, {"contentHtml", ""}}}},
       validation("organization id is not a UUID")},
      {"not a url", [](const auto& c) { return c.notes_remove; }, Json{{"id", kNote}}, config},
      {"mailto:notes@example.com", [](const auto& c) { return c.notes_list; }, Json{{"organizationId", kOrg}}, config},
  };
  test::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(error_of(call(c.pick(commands(c.base)), c.args)), c.error);
  }
  // An argument the bridge cannot read.
  EXPECT_FALSE(call(commands().notes_update, Json{{"id", kNote}, {"patch", {{"title", "T"}}}}));
  EXPECT_TRUE(web_->notes_requests().empty());
  // The capture covers the whole loop, so a refused argument or base leaves no log line either.
  EXPECT_EQ(log.text(), "");
}

TEST_F(NotesCommands, SignedOutFailsBeforeAnyRequestOrLogLine) {
  // Setup has already signed in, so the token must be removed again. The capture starts afterwards
  // and does not see the sign-out.
  sign_out(environment().project);
  test::LogCapture log;
  EXPECT_EQ(error_of(call(commands().notes_list, Json{{"organizationId", kOrg}})),
            (Json{{"code", "UNAUTHORIZED"}, {"message", "Unauthorized - please sign in"}, {"details", nullptr}}));
  EXPECT_TRUE(web_->notes_requests().empty());
  // Only the notes tag is ruled out; other parts of the program may still log here.
  EXPECT_EQ(log.text().find("[NOTES]"), std::string::npos) << log.text();
}

TEST_F(NotesCommands, NoLogLineHoldsAUrlAnIdOrNoteText) {
  const auto notes = commands(web_->base_url() + "/p");
  const std::string title = "Befund Frau Müller";
  const std::string content = "<p>Diagnose vertraulich</p>";
  const std::string cursor_org = std::string(kOrg);
  test::LogCapture log;
  ASSERT_TRUE(
      call(notes.notes_create,
           Json{{"note", {{"id", kNote}, {"organizationId", kOrg}, {"title", title}, {"contentHtml", content}}}}));
  ASSERT_TRUE(call(notes.notes_list, Json{{"organizationId", kOrg}, {"cursor", "n+/=0=="}}));
  ASSERT_TRUE(call(notes.notes_list, Json{{"organizationId", kOrg}, {"query", "vertraulich"}}));
  ASSERT_TRUE(call(notes.notes_get, Json{{"id", kNote}}));
  ASSERT_TRUE(
      call(notes.notes_update, Json{{"id", kNote}, {"patch", {{"expectedRevision", 1}, {"title", title + " 2"}}}}));
  ASSERT_TRUE(call(notes.notes_remove, Json{{"id", kNote}}));
  // The note was just removed, so the server answers 404. The command succeeds with null, yet the
  // log still records the real status.
  EXPECT_TRUE(call(notes.notes_get, Json{{"id", kNote}}).value().is_null());
  // Replaces the normal service with a failing one, so the last removal adds an error status to
  // the captured log.
  web_->answer_notes(500, "");
  EXPECT_FALSE(call(notes.notes_remove, Json{{"id", kNote}}));

  const std::string text = log.text();
  // One line for each of the eight calls above. This makes sure the log was really written, since
  // the absence checks below would also pass on an empty one.
  for (const std::string_view line : {"[NOTES] POST collection \u2192 201 in ", "[NOTES] GET list \u2192 200 in ",
                                      "[NOTES] POST search \u2192 200 in ", "[NOTES] GET note \u2192 200 in ",
                                      "[NOTES] PATCH note \u2192 200 in ", "[NOTES] DELETE note \u2192 204 in ",
                                      "[NOTES] GET note \u2192 404 in ", "[NOTES] DELETE note \u2192 500 in "}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // The search is case-sensitive and "http" stands for a URL of either scheme. "vertraulich" is in
  // both the content and the search query, so one entry guards two ways for it to leak.
  for (const std::string_view secret :
       {std::string_view("http"), std::string_view("127.0.0.1"), std::string_view("api/notes"), std::string_view(kNote),
        std::string_view(kOrg), std::string_view("Müller"), std::string_view("vertraulich"), std::string_view("n+/="),
        std::string_view("Bearer")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  }
}

TEST_F(NotesCommands, TheCommandTableRunsTheNotesCommands) {
  // The table's bodies talk to the run environment's web platform; an id fault answers before that.
  for (const std::string_view name : {"notes_get", "notes_remove"}) {
    // run takes a command name instead of a body, so the precise message shows that the name leads
    // to the real notes command and its id check.
    EXPECT_EQ(error_of(run(name, Json{{"id", "nope"}}))["message"], "Validation error: note id is not a UUID");
  }
  EXPECT_EQ(error_of(run("notes_list", Json{{"organizationId", "nope"}}))["code"], "VALIDATION_ERROR");
}

} // namespace
} // namespace corvella::notes_test
