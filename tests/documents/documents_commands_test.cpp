// The documents, images and recordings commands of the application's table, run as the bridge runs
// them: argument errors, the run environment's backend, the signed-in person's token.

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "services/services_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::commands {
namespace {

using services_test::backend;

// The canonical spelling, lower case with hyphens. The capabilities test sends the same id as 32
// upper-case digits without hyphens and expects this form back.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class DocumentsCommandsTest : public services_test::ServicesTest {
 protected:
  // Stores a token the fake backend itself issued, so the backend can recognise it. ASSERT_TRUE in
  // a helper leaves only the helper: a failure here is recorded, but the calling test runs on.
  void sign_in() { ASSERT_TRUE(set_supabase_access_token(backend().issue_token("u-1", "u-1@example.test"))); }

  // Brings the shapes an error can take to one Json value. An error held as a string of JSON text
  // is parsed, so callers can index "message" or "code"; plain text that does not parse comes back
  // as the string itself; anything else is returned unchanged. An answer that succeeded records a
  // failure and yields a null Json.
  static Json error_of(const CommandAnswer& answer) {
    EXPECT_FALSE(answer);
    if (answer) return Json();
    const Json& value = answer.error().value;
    if (!value.is_string()) return value;
    auto parsed = parse_json(value.get<std::string>());
    return parsed ? parsed.value() : value;
  }
};

TEST_F(DocumentsCommandsTest, CapabilitiesGoToTheEnvironmentsBackendWithTheStoredToken) {
  sign_in();
  // The fake echoes the id argument it received, so the answer below shows the spelling that was
  // really sent.
  backend().rpc("kb_document_capabilities", [](const Json& args, const httplib::Request&) {
    return testing::FakeAnswer{200, Json::array({Json{{"document_id", args["p_document_id"]}}}).dump()};
  });
  const auto answer = run("documents_capabilities", Json{{"id", "0F8FAD5BD9CB469FA16570867728950E"}});
  ASSERT_TRUE(answer) << answer.error().value.dump();
  EXPECT_EQ(to_json_text(answer.value()), std::string(R"({"document_id":")") + kId + "\"}");
  // An empty id list is a valid request and answers an empty array, not an error.
  EXPECT_EQ(to_json_text(run("documents_capabilities_many", Json{{"ids", Json::array()}}).value()), "[]");
}

TEST_F(DocumentsCommandsTest, ArgumentsAndIdsAreCheckedBeforeAnythingIsSent) {
  // Nobody is signed in: every refusal below comes before the token.
  EXPECT_EQ(error_of(run("documents_edit_read", Json{{"id", kId}})),
            Json("command documents_edit_read missing required key versionId"));
  // A title of the wrong type is refused with plain text, not with an object that has a code and a
  // message.
  EXPECT_TRUE(error_of(run("documents_rename", Json{{"id", kId}, {"title", 3}})).is_string());
  EXPECT_EQ(error_of(run("documents_create", Json{{"body", Json::array()}}))["message"],
            "Validation error: a document request body must be a JSON object");
  EXPECT_EQ(error_of(run("documents_read", Json{{"id", "a/b"}}))["message"],
            "Validation error: document id is not a UUID");
  // None of the 101 entries is a UUID either, so this message also pins that the count is checked
  // before the ids.
  EXPECT_EQ(
      error_of(run("documents_capabilities_many", Json{{"ids", Json(std::vector<std::string>(101, "x"))}}))["message"],
      "Validation error: more than 100 document ids in one request");
  EXPECT_EQ(error_of(run("images_request", Json{{"method", "PUT"}, {"path", "images"}}))["message"],
            "Validation error: not an image request: PUT images");
  EXPECT_EQ(error_of(run("recordings_request", Json{{"method", "GET"}, {"path", "notes/x/recordings"}}))["message"],
            "Validation error: not a recording request: GET notes/x/recordings");
  // This id is well formed, so the call gets past the argument checks and stops at the missing
  // token.
  EXPECT_EQ(error_of(run("documents_read", Json{{"id", kId}}))["code"], "UNAUTHORIZED");
  // Covers all the calls above at once: none of them reached the backend.
  EXPECT_TRUE(backend().server().requests().empty());
}

TEST_F(DocumentsCommandsTest, RefusalLogAndImageStorageAnswerAtOnce) {
  test::LogCapture log;
  EXPECT_EQ(to_json_text(run("documents_refused", Json{{"reason", "no-route"}}).value()), "null");
  // Differs from the reason above only in its capitals, yet it is logged as "unknown". The caller
  // gets the same null either way.
  EXPECT_EQ(to_json_text(run("documents_refused", Json{{"reason", "No-Route"}}).value()), "null");
  EXPECT_FALSE(run("documents_refused", Json::object()));
  EXPECT_NE(log.text().find("request refused before sending: no-route \u2014"), std::string::npos);
  EXPECT_NE(log.text().find("request refused before sending: unknown \u2014"), std::string::npos);

  // The answer is compared as text, so the order of its two keys is pinned as well.
  EXPECT_EQ(to_json_text(run("images_storage").value()),
            R"({"supabaseUrl":")" + backend().url() + R"(","anonKey":")" + backend().anon_key() + "\"}");
}

TEST_F(DocumentsCommandsTest, RecordingDownloadChecksTheAddressAndNeedsAWindowForItsDialog) {
  const std::string host = backend().url().substr(std::string("http://").size());
  EXPECT_EQ(
      error_of(run("recording_download", Json{{"signedUrl", backend().url() + "/x"}, {"fileName", "a.m4a"}})),
      Json::parse(
          R"({"code":"VALIDATION_ERROR","message":"Validation error: not a download from this app's storage","details":null})"));
  // An address of the backend's storage passes; without a window loop the dialog cannot open.
  const auto answer =
      run("recording_download", Json{{"signedUrl", "https://" + host + "/storage/a"}, {"fileName", "a"}});
  // A file error instead of the validation error shows that the address check was passed and the
  // dialog was the step that failed.
  EXPECT_EQ(error_of(answer)["message"], "File error: the save dialog could not be opened");
  EXPECT_TRUE(backend().server().requests().empty());
}

} // namespace
} // namespace corvella::commands
