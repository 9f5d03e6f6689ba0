// The image and recording calls forwarded to the fake web platform: bearer token, method, URL and body
// as sent, and the answer as {status, body} whatever the status.

#include <gtest/gtest.h>

#include "fakes/fake_web_platform.hpp"
#include "http/http.hpp"
#include "images/images.hpp"
#include "recordings/recordings_api.hpp"
#include "support/log_capture.hpp"

namespace corvella {
namespace {

using testing::FakeHttpServer;

// The id used in the image and recording paths; the log test also searches for it to show that it
// is never written there.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class Forwarding : public ::testing::Test {
 protected:
  // One fake platform for the whole suite, never destroyed. Its routes outlive a test, and only
  // the recorded requests are cleared between tests.
  static testing::FakeWebPlatform& web() {
    static auto* instance = new testing::FakeWebPlatform();
    return *instance;
  }
  void SetUp() override { web().server().clear_requests(); }

  // The token comes from a callable, not a stored string, so a test can replace it with one that
  // fails. Each call returns a new value, and changing it leaves the other tests alone.
  static web_api::WebAccess access() {
    return {[]() -> AppResult<std::string> { return std::string("token-1"); }, web().base_url(), "", "", {}};
  }
};

TEST_F(Forwarding, AnswersStatusAndBodyWhateverTheStatus) {
  test::LogCapture log;
  const std::string image = std::string("/api/images/") + kId;
  web().server().route("GET", image, FakeHttpServer::respond(404, R"({"error":"not_found"})", "application/json"));
  web().server().route("POST", "/api/images", FakeHttpServer::respond(204, ""));

  const auto missing = images::images_request(access(), "GET", std::string("images/") + kId, std::nullopt);
  ASSERT_TRUE(missing) << missing.error();
  // A 404 is still a successful call here: the caller gets the status and the body, and an error
  // is kept for requests that brought no usable answer.
  EXPECT_EQ(to_json_text(missing.value().to_json()), R"({"status":404,"body":{"error":"not_found"}})");

  // The keys go in as size, name and reach the server as name, size, so the body is parsed and
  // written again instead of being passed on as text.
  const auto reserved = images::images_request(access(), "POST", "images", std::string(R"({"size":3,"name":"a"})"));
  ASSERT_TRUE(reserved) << reserved.error();
  // A 204 has no body, which the answer reports as null and not as an empty string.
  EXPECT_EQ(to_json_text(reserved.value().to_json()), R"({"status":204,"body":null})");

  const auto requests = web().requests_under("/api/images");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  // No body was given, so no content type is announced either.
  EXPECT_EQ(requests[0].header("Content-Type"), "");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, R"({"name":"a","size":3})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");

  // The log names the operation, "get" or "prepare", in place of the path, because the path would
  // carry the image's id.
  EXPECT_NE(log.text().find("[IMAGES] GET get -> 404 in "), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[IMAGES] POST prepare -> 204 in "), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find(kId), std::string::npos);
  EXPECT_EQ(log.text().find("token-1"), std::string::npos);
}

TEST_F(Forwarding, AnAnswerPastItsBudgetSaysItIsTooLarge) {
  const std::string image = std::string("/api/images/") + kId;
  // The two quotes make this a valid JSON string and put it 2 bytes past kJsonBodyLimit, so its
  // size is the only reason to refuse it.
  const std::string huge = "\"" + std::string(kJsonBodyLimit, 'x') + "\"";
  web().server().route("GET", image, FakeHttpServer::respond(200, huge, "application/json"));
  const auto answer = images::images_request(access(), "GET", std::string("images/") + kId, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message().find("answer is larger than the 4194304 bytes this app accepts"),
            std::string::npos)
      << answer.error().message();
}

TEST_F(Forwarding, RecordingsSendTheirMethodsAndQueries) {
  const std::string rec = std::string("notes/recordings/") + kId;
  // One pattern serves every method and path below, so a wrong method or path still gets a 200 and
  // is caught by the checks on the recorded request.
  web().server().route("*", "^/api/notes/.*$", FakeHttpServer::respond(200, R"({"ok":1})", "application/json"));
  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> body;
    std::string sent_method;
    std::string target;
  };
  // The query of the audio path must arrive unchanged, and only the POST case carries a body.
  const std::vector<Case> cases{
      {"DELETE", rec, std::nullopt, "DELETE", "/api/" + rec},
      {"GET", rec + "/audio?download=1", std::nullopt, "GET", "/api/" + rec + "/audio?download=1"},
      {"POST", rec + "/transcribe", std::string(R"({"language":"de"})"), "POST", "/api/" + rec + "/transcribe"},
  };
  for (const auto& c : cases) {
    // Cleared in each round so that the count of one request speaks for this case alone.
    web().server().clear_requests();
    const auto answer = recordings::recordings_request(access(), c.method, c.path, c.body);
    ASSERT_TRUE(answer) << c.path << ": " << answer.error();
    EXPECT_EQ(answer.value().status, 200);
    const auto requests = web().requests_under("/api/notes");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.sent_method);
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, c.body.value_or(""));
  }
}

TEST_F(Forwarding, RefusalsAndMissingTokensSendNothing) {
  // The path is refused as written; ".." is not resolved first and then sent to another address.
  EXPECT_EQ(images::images_request(access(), "GET", "images/../admin", std::nullopt).error(),
            AppError::validation("not an image request: GET images/../admin"));
  // 4097 spaces are not JSON either, so the message shows that the size is checked before the text
  // is parsed.
  EXPECT_EQ(images::images_request(access(), "POST", "images", std::string(4097, ' ')).error(),
            AppError::validation("image request body is too large"));
  // Valid JSON, but an array where an object is required.
  EXPECT_EQ(images::images_request(access(), "POST", "images", std::string("[]")).error(),
            AppError::validation("image request body is not a JSON object"));
  web_api::WebAccess signed_out = access();
  // The error of the token callable must come back unchanged, and the request must not go out
  // without a token.
  signed_out.access_token = []() -> AppResult<std::string> { return fail(AppError::unauthorized()); };
  EXPECT_EQ(recordings::recordings_request(signed_out, "GET", "notes/transcription/capability", std::nullopt).error(),
            AppError::unauthorized());
  EXPECT_TRUE(web().server().requests().empty());

  test::LogCapture log;
  web_api::WebAccess unreachable = access();
  // Nothing is expected to listen on this port, so the connection fails and no status arrives; the
  // log then says "no answer" where the status would stand.
  unreachable.web_base = "http://127.0.0.1:9";
  EXPECT_EQ(images::images_request(unreachable, "GET", std::string("images/") + kId, std::nullopt).error(),
            AppError::network("image request could not reach the server"));
  EXPECT_NE(log.text().find("[IMAGES] GET get -> no answer in "), std::string::npos) << log.text();
  // Not a URL at all, so it is reported as an internal error about the setting and not as a
  // network failure.
  unreachable.web_base = "nope";
  EXPECT_EQ(recordings::recordings_request(unreachable, "GET", "notes/transcription/capability", std::nullopt).error(),
            AppError::internal("web platform URL is invalid"));
}

} // namespace
} // namespace corvella
