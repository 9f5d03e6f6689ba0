// The documents proxy against the fake web platform and the fake backend: what each command sends, and
// what comes back for each kind of answer.

#include <gtest/gtest.h>

#include "documents/documents_client.hpp"
#include "fakes/fake_web_platform.hpp"
#include "services/services_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::documents {
namespace {

using services_test::backend;
using testing::FakeHttpServer;
using testing::RecordedRequest;

// Drives the document commands against two fakes: the web platform, which serves the document
// routes, and the backend, which serves the capability procedures. Each test builds a WebAccess
// with a token source, runs commands and then reads the recorded requests, the returned value or
// error, and in places the captured log. Much of what is checked is order: arguments are refused
// before anything is sent, and a failure to get a token ends the command without a request. The
// fakes outlive the single tests, so their records and answers are reset in SetUp or in between.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The same id as kId in another accepted spelling. Where a test passes this one and expects kId,
// it shows that the canonical form is sent.
constexpr const char* kUpperId = "0F8FAD5BD9CB469FA16570867728950E";
constexpr const char* kVersion = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kDocuments = "/api/knowledge/documents";

class DocumentsProxy : public services_test::ServicesTest {
 protected:
  // Created on first use and kept until the process ends, so the tests share one server. This is
  // why SetUp has to clear its requests and set its answer again.
  static testing::FakeWebPlatform& web() {
    static auto* instance = new testing::FakeWebPlatform();
    return *instance;
  }

  void SetUp() override {
    ServicesTest::SetUp();
    web().server().clear_requests();
    token_ = backend().issue_token("u-1", "u-1@example.test");
    // Puts the default answer back, since an earlier test may have left an error status or an
    // unreadable body on the shared server.
    answer_documents(200, R"({"ok":true})");
  }

  // Every documents request is answered so.
  void answer_documents(int status, std::string body) {
    // One pattern covers the collection and everything below it, for any method. A later call
    // takes the place of the earlier answer, which the tests use to change the reply midway.
    web().server().route("*", "^/api/knowledge/documents.*$",
                         FakeHttpServer::respond(status, std::move(body), "application/json"));
  }

  // Describes a signed-in user whose token source succeeds.
  WebAccess access() const {
    // Copied into a local so that the lambda holds its own token and not a pointer to the fixture.
    const std::string token = token_;
    return WebAccess{[token]() -> AppResult<std::string> { return token; },
                     web().base_url(),
                     backend().url() + "/",
                     backend().anon_key(),
                     {}};
  }
  // The token source fails here. Together with a backend URL chosen by the test, this shows which
  // of the two problems a command meets first.
  static WebAccess signed_out(std::string supabase_url) {
    return WebAccess{[]() -> AppResult<std::string> { return fail(AppError::unauthorized()); },
                     web().base_url(),
                     std::move(supabase_url),
                     "anon",
                     {}};
  }

  static std::vector<RecordedRequest> sent() { return web().requests_under(kDocuments); }
  // Keeps only procedure calls, so other requests to the shared backend do not disturb the counts.
  static std::vector<RecordedRequest> rpc_calls() {
    std::vector<RecordedRequest> out;
    for (auto& request : backend().server().requests())
      if (request.path.starts_with("/rest/v1/rpc/")) out.push_back(request);
    return out;
  }

  std::string token_;
};

TEST_F(DocumentsProxy, EachDocumentCommandSendsItsOneRequest) {
  struct Case {
    std::string name;
    // Takes the access as a parameter, so that the same table entry says nothing about who is
    // signed in or where the server is.
    std::function<AppResult<Json>(const WebAccess&)> run;
    std::string method;
    std::string target;
    std::string body; // "" for none
  };
  const std::string d = kDocuments + "/" + kId;
  const Json object = Json::parse(R"({"z":1,"a":{"y":true,"b":null}})");
  // The input lists z before a and y before b; the body that is sent has its keys sorted at both
  // levels.
  const std::string sorted = R"({"a":{"b":null,"y":true},"z":1})";
  // The titles show that nothing is trimmed or refused: spaces are sent as typed, and an empty
  // title is sent too. The read case passes the upper-case id and the edit read case a version in
  // braces, and both appear in canonical form in the target.
  const std::vector<Case> cases{
      {"create", [&](auto& a) { return documents_create(a, Json::object()); }, "POST", kDocuments, "{}"},
      {"create", [&](auto& a) { return documents_create(a, object); }, "POST", kDocuments, sorted},
      {"read", [&](auto& a) { return documents_read(a, kUpperId); }, "GET", d, ""},
      {"rename", [&](auto& a) { return documents_rename(a, kId, "  Title  "); }, "PATCH", d,
       R"({"title":"  Title  "})"},
      {"rename", [&](auto& a) { return documents_rename(a, kId, ""); }, "PATCH", d, R"({"title":""})"},
      {"delete", [&](auto& a) { return documents_delete(a, kId); }, "DELETE", d, ""},
      {"share", [&](auto& a) { return documents_share(a, kId, object); }, "PATCH", d + "/share", sorted},
      {"edit start", [&](auto& a) { return documents_edit_start(a, kId, object); }, "POST", d + "/edit", sorted},
      {"edit read", [&](auto& a) { return documents_edit_read(a, kId, "{7C9E6679-7425-40DE-944B-E07FC1F90AE7}"); },
       "GET", d + "/edit?versionId=" + kVersion, ""},
      {"edit save", [&](auto& a) { return documents_edit_save(a, kId, object); }, "PATCH", d + "/edit", sorted},
  };
  for (const auto& c : cases) {
    web().server().clear_requests();
    auto answer = c.run(access());
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(answer.value(), Json::parse(R"({"ok":true})")) << c.name;
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    const RecordedRequest& r = requests[0];
    EXPECT_EQ(r.method, c.method) << c.name;
    // The target includes the query string, so this also checks the versionId parameter.
    EXPECT_EQ(r.target, c.target) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(r.header("Authorization"), "Bearer " + token_) << c.name;
    // A request without a body must not announce a content type.
    EXPECT_EQ(r.header("Content-Type"), c.body.empty() ? "" : "application/json") << c.name;
    // The public key belongs to the backend and is not sent to the web platform.
    EXPECT_EQ(r.header("apikey"), "") << c.name;
  }
}

TEST_F(DocumentsProxy, RefusedArgumentsSendNothing) {
  struct Case {
    std::function<AppResult<Json>(const WebAccess&)> run;
    AppError error;
  };
  const AppError not_object = AppError::validation("a document request body must be a JSON object");
  const AppError bad_document = AppError::validation("document id is not a UUID");
  // Arrays, text, null and numbers are all refused as bodies. Where two arguments are wrong, the
  // document id is checked first, before the body and before the version id.
  const std::vector<Case> cases{
      {[](auto& a) { return documents_create(a, Json::array()); }, not_object},
      {[](auto& a) { return documents_create(a, Json("text")); }, not_object},
      {[](auto& a) { return documents_create(a, Json(nullptr)); }, not_object},
      {[](auto& a) { return documents_edit_save(a, kId, Json(3)); }, not_object},
      {[](auto& a) { return documents_read(a, "a/b"); }, bad_document},
      {[](auto& a) { return documents_delete(a, "../x"); }, bad_document},
      // Both wrong: the id is reported.
      {[](auto& a) { return documents_share(a, "nope", Json::array()); }, bad_document},
      {[](auto& a) { return documents_edit_read(a, "nope", "nope"); }, bad_document},
      {[](auto& a) { return documents_edit_read(a, kId, "nope"); }, AppError::validation("version id is not a UUID")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(access()).error(), c.error);
  // Checked once after all cases: a single request from any of them would show up here.
  EXPECT_TRUE(sent().empty());
}

TEST_F(DocumentsProxy, AnswersComeBackVerbatimKeySortedOrAsTheirErrors) {
  // Starts before the first command, so that the log checks at the end cover all the answers in
  // this test.
  test::LogCapture log;
  answer_documents(200, R"({"zeta":[3,{"b":2,"a":1}],"alpha":"x"})");
  // Objects come back with sorted keys, while the array keeps its order, since there the order is
  // part of the content.
  EXPECT_EQ(to_json_text(documents_read(access(), kId).value()), R"({"alpha":"x","zeta":[3,{"a":1,"b":2}]})");

  answer_documents(204, "");
  // A 204 has no body by definition, so the empty text becomes null and is not parsed.
  EXPECT_EQ(documents_delete(access(), kId).value(), Json(nullptr));

  // Only the status reaches the caller. The body text `whatever` is dropped, and the message is
  // built from the number, for example `Documents API answered HTTP 409`.
  for (const int status : {404, 409, 500}) {
    answer_documents(status, R"({"error":"whatever"})");
    const auto failed = documents_delete(access(), kId);
    EXPECT_EQ(failed.error(), AppError::document_http(static_cast<std::uint16_t>(status)));
    EXPECT_EQ(error_body_text(failed.error()), R"({"code":"DOCUMENT_HTTP","message":"Documents API answered HTTP )" +
                                                   std::to_string(status) + R"(","details":null,"status":)" +
                                                   std::to_string(status) + "}");
  }

  // With status 200 an empty body is an error, unlike with 204. Valid JSON followed by other text
  // is refused as well, so the answer has to be one complete value.
  for (const std::string body : {"", "not json", "{\"a\":1} trailing"}) {
    answer_documents(200, body);
    EXPECT_EQ(documents_read(access(), kId).error(),
              AppError::network("the documents API sent an answer this app cannot read"))
        << body;
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("[DOCUMENTS] GET document \u2192 200 in "), std::string::npos) << text;
  EXPECT_NE(text.find("[DOCUMENTS] DELETE document \u2192 404 in "), std::string::npos) << text;
  // This line names the route label and says what went wrong without quoting the answer.
  EXPECT_NE(text.find("[DOCUMENTS] document: the answer was not JSON"), std::string::npos) << text;
  // No line carries the id, the URL, the token or a body.
  for (const std::string& secret : {std::string(kId), web().base_url(), token_, std::string("not json")})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(DocumentsProxy, NoTokenNoRequestAndAnUnreachableServerIsReported) {
  test::LogCapture log;
  // The error of the token source is passed on as it is. Nothing is sent, and so no request line
  // is logged either.
  EXPECT_EQ(documents_read(signed_out(backend().url()), kId).error(), AppError::unauthorized());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(log.text().find("[DOCUMENTS]"), std::string::npos);

  WebAccess unreachable = access();
  unreachable.web_base = "http://127.0.0.1:9";
  // No answer arrived, so there is no status; the caller gets a network error, and the log line
  // says so in place of the number.
  EXPECT_EQ(documents_read(unreachable, kId).error(), AppError::network("document request could not reach the server"));
  EXPECT_NE(log.text().find("[DOCUMENTS] GET document \u2192 no response in "), std::string::npos) << log.text();

  unreachable.web_base = "mailto:x@example.com";
  // A base that cannot be used is a configuration error and not a network error, although both
  // stop the same command.
  EXPECT_EQ(documents_read(unreachable, kId).error(), AppError::config("the web platform URL is not a valid base URL"));
}

TEST_F(DocumentsProxy, CapabilitiesCallTheProceduresWithTheBackendHeaders) {
  // Answers with two rows, so that the test can tell the first row from the whole list.
  backend().rpc("kb_document_capabilities", [](const Json&, const httplib::Request&) {
    return testing::FakeAnswer{200, R"([{"can_edit":true,"document_id":"first"},{"document_id":"second"}])"};
  });
  // Sends the arguments back as the answer, which lets the test read from the result what was
  // asked.
  backend().rpc("kb_documents_capabilities", [](const Json& args, const httplib::Request&) {
    return testing::FakeAnswer{200, args.dump()};
  });

  // The procedure returns a list, but the command for one document gives only its first row.
  EXPECT_EQ(documents_capabilities(access(), kUpperId).value(),
            Json::parse(R"({"can_edit":true,"document_id":"first"})"));
  auto calls = rpc_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/rest/v1/rpc/kb_document_capabilities");
  EXPECT_EQ(calls[0].body, std::string(R"({"p_document_id":")") + kId + "\"}");
  EXPECT_EQ(calls[0].header("apikey"), backend().anon_key());
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + token_);
  // The two profile headers name the database schema for the request and for the answer; both have
  // to be `api`.
  EXPECT_EQ(calls[0].header("Content-Profile"), "api");
  EXPECT_EQ(calls[0].header("Accept-Profile"), "api");
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");

  backend().rpc("kb_document_capabilities", [](const Json&, const httplib::Request&) {
    return testing::FakeAnswer{200, "[]"};
  });
  // No row is not an error: the caller gets null.
  EXPECT_EQ(documents_capabilities(access(), kId).value(), Json(nullptr));

  // The many form: duplicates and order kept; the answer unchanged.
  backend().server().clear_requests();
  const auto many = documents_capabilities_many(access(), {kVersion, kUpperId, kId});
  // The three ids come back in their canonical form and in the order given, with kId twice,
  // because the second and third inputs are the same id.
  EXPECT_EQ(many.value(),
            Json::parse(std::string(R"({"p_document_ids":[")") + kVersion + R"(",")" + kId + R"(",")" + kId + "\"]}"));
  // Three ids still make a single call; the list form does not ask once per document.
  EXPECT_EQ(rpc_calls().size(), 1u);
}

// Settles the order of the checks: an empty list first, then the number of ids, then their form,
// and only after that the URL and the token.
TEST_F(DocumentsProxy, CapabilitiesManyCountsIdsBeforeAnythingElse) {
  backend().rpc("kb_documents_capabilities", [](const Json&, const httplib::Request&) {
    return testing::FakeAnswer{200, "[]"};
  });
  // None: [] at once, even signed out and with a broken backend URL.
  EXPECT_EQ(documents_capabilities_many(signed_out("mailto:x"), {}).value(), Json::array());
  EXPECT_TRUE(rpc_calls().empty());

  // Exactly 100 is still allowed, and equal ids count one by one towards the limit.
  EXPECT_EQ(documents_capabilities_many(access(), std::vector<std::string>(100, kId)).value(), Json::array());
  EXPECT_EQ(rpc_calls().size(), 1u);
  // Clears the successful call, so the empty check below speaks only for the two refused lists.
  backend().server().clear_requests();

  std::vector<std::string> too_many(101, kId);
  // Makes the list wrong in two ways, and the error about the number shows that no id was looked
  // at before counting.
  too_many[0] = "not a uuid";
  EXPECT_EQ(documents_capabilities_many(access(), too_many).error(),
            AppError::validation("more than 100 document ids in one request"));
  EXPECT_EQ(documents_capabilities_many(access(), {kId, "a/b"}).error(),
            AppError::validation("document id is not a UUID"));
  EXPECT_TRUE(rpc_calls().empty());

  // The procedure's URL is built before the token is fetched.
  EXPECT_EQ(documents_capabilities(signed_out("mailto:x"), kId).error(),
            AppError::config("the Supabase URL is not a valid base URL"));
  // The same signed-out access with a usable URL now reaches the token step and fails there, which
  // confirms the order.
  EXPECT_EQ(documents_capabilities(signed_out(backend().url()), kId).error(), AppError::unauthorized());
  // Covers all the refusals since the record was cleared: neither a bad list, a bad URL nor a
  // missing token led to a call.
  EXPECT_TRUE(rpc_calls().empty());
}

} // namespace
} // namespace corvella::documents
