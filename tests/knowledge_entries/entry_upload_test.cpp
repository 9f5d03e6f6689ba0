// The entry upload against the fake backend: the inserted record, its hash and new document per call,
// the reply from the stored row, the refusals before anything is written, the insert's errors, and the
// background embedding with its procedure call, its stored vector and its failures in the log.

#include <gtest/gtest.h>

#include "entries_support.hpp"
#include "support/log_capture.hpp"
#include "util/random.hpp"

namespace corvella::knowledge_test {
namespace {

using services_test::answer_of;
using services_test::error_of;
using testing::FakeAnswer;

const std::string kInsertPath = "/rest/v1/kb_entry_versions";
const std::string kStorePath = "/rest/v1/rpc/kb_store_embedding";

Json body_of(const testing::RecordedRequest& request) {
  return Json::parse(request.body);
}

class EntryUpload : public EntriesTest {};

TEST_F(EntryUpload, InsertsTheFirstVersionOfANewDocumentAndAnswersTheStoredRow) {
  sign_in_with_organization();
  const auto answer =
      upload({{"title", "Blutdruck"}, {"content", "abc"}, {"tags", {"a", "b"}}, {"sourceMessageId", "m-7"}});
  ASSERT_TRUE(answer) << answer.error().value;

  const auto inserts = sent_to("POST", kInsertPath);
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0].header("Prefer"), "return=representation");
  EXPECT_EQ(inserts[0].header("Content-Profile"), "api");
  const std::string document_id = body_of(inserts[0]).at("document_id").get<std::string>();
  EXPECT_TRUE(is_uuid(document_id) && document_id[14] == '4') << document_id;
  std::string body = inserts[0].body;
  body.replace(body.find(document_id), document_id.size(), "<document>");
  EXPECT_EQ(body, R"({"content":"abc","content_format":"html",)"
                  R"("content_hash":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
                  R"("created_by":"u-1","document_id":"<document>","is_published":true,"organization_id":"org-1",)"
                  R"("source_session_id":null,"tags":["a","b"],"title":"Blutdruck","version_number":1})");

  // The reply is the stored row's entry: its own id, its time twice, not yet embedded.
  const auto rows = backend().rows("kb_entry_versions");
  ASSERT_EQ(rows.size(), 1u);
  const Json reply = answer_of(answer);
  EXPECT_EQ(reply.at("id"), rows[0].at("id"));
  EXPECT_NE(reply.at("id"), document_id);
  EXPECT_EQ(reply.at("organization_id"), "org-1");
  EXPECT_EQ(reply.at("tags"), Json({"a", "b"}));
  EXPECT_TRUE(reply.at("source_session_id").is_null());
  EXPECT_EQ(reply.at("created_at"), reply.at("updated_at"));
  EXPECT_EQ(reply.at("is_stale"), true);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.value().items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "organization_id", "title", "content", "tags", "source_session_id",
                                            "created_by", "created_at", "updated_at", "is_stale"}));
}

TEST_F(EntryUpload, HashesEveryContentAndMakesANewDocumentForEachUpload) {
  sign_in_with_organization();
  const Json args{{"title", "T"}, {"content", ""}, {"tags", Json::array()}, {"sourceSessionId", "s-1"}};
  ASSERT_TRUE(upload(args));
  ASSERT_TRUE(upload(args));
  const auto inserts = sent_to("POST", kInsertPath);
  ASSERT_EQ(inserts.size(), 2u);
  const Json first = body_of(inserts[0]);
  const Json second = body_of(inserts[1]);
  EXPECT_EQ(first.at("content_hash"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(second.at("content_hash"), first.at("content_hash"));
  EXPECT_NE(first.at("document_id"), second.at("document_id"));
  EXPECT_EQ(first.at("source_session_id"), "s-1");
  EXPECT_EQ(first.at("tags"), Json::array());
}

TEST_F(EntryUpload, TheBackgroundTaskStoresTheContentsVectorForTheEntry) {
  sign_in_with_organization();
  test::LogCapture log;
  const Json reply = answer_of(upload({{"title", "T"}, {"content", "Blutdruck"}, {"tags", Json::array()}}));
  tasks_.wait();
  ASSERT_EQ(tasks_.started(), 1);
  const std::string id = reply.at("id").get<std::string>();

  EXPECT_EQ(api_.inputs(), (std::vector<std::vector<std::string>>{{"Blutdruck"}}));
  const auto stores = sent_to("POST", kStorePath);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].body, R"({"p_embedding":[9.0,0.0],"p_entry_id":")" + id + R"("})");
  EXPECT_EQ(backend().stored_embedding(id), (std::vector<float>{9.0f, 0.0f}));
  EXPECT_EQ(backend().rows("kb_entry_versions").at(0).at("is_stale"), false);
  EXPECT_NE(log.text().find("Stored embedding for entry: " + id), std::string::npos) << log.text();
}

TEST_F(EntryUpload, TheTitleAndContentStayOutOfTheLog) {
  sign_in_with_organization();
  test::LogCapture log;
  ASSERT_TRUE(upload({{"title", "Geheimer Titel"}, {"content", "Geheimer Inhalt"}, {"tags", {"privat"}}}));
  tasks_.wait();
  const std::string text = log.text();
  EXPECT_NE(text.find("Starting upload - title of 14 characters"), std::string::npos) << text;
  for (const char* secret : {"Geheimer Titel", "Geheimer Inhalt", "privat"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(EntryUpload, WithoutAnEmbeddingsKeyTheUploadSucceedsAndTheLogNamesTheMissingKey) {
  sign_in_with_organization();
  ASSERT_TRUE(delete_credential(knowledge::kOpenAiKeyCredential));
  test::LogCapture log;
  const auto answer = upload({{"title", "T"}, {"content", "C"}, {"tags", Json::array()}});
  ASSERT_TRUE(answer) << answer.error().value;
  tasks_.wait();
  const std::string id = answer_of(answer).at("id").get<std::string>();
  EXPECT_NE(log.text().find("Failed to generate embedding for " + id +
                            ": Configuration error: OpenAI API key not configured"),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(sent_to("POST", kStorePath).empty());
  EXPECT_TRUE(api_.inputs().empty());
  EXPECT_EQ(backend().rows("kb_entry_versions").size(), 1u) << "the entry stays";
}

TEST_F(EntryUpload, AFailedEmbeddingIsOnlyLoggedWithTheEntryId) {
  sign_in_with_organization();
  api_.script({FakeAnswer{400, R"({"error":{"message":"too long","type":"invalid_request_error"}})"}});
  test::LogCapture log;
  const auto answer = upload({{"title", "T"}, {"content", "C"}, {"tags", Json::array()}});
  ASSERT_TRUE(answer);
  tasks_.wait();
  const std::string id = answer_of(answer).at("id").get<std::string>();
  EXPECT_NE(log.text().find("Failed to generate embedding for " + id + ": "), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("too long"), std::string::npos);
  EXPECT_TRUE(sent_to("POST", kStorePath).empty());
}

TEST_F(EntryUpload, RefusalsBeforeTheInsertWriteNothingAndStartNoTask) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    AppError error;
  };
  const std::vector<Case> cases{
      {"nobody signed in", [this] { select_organization(); }, AppError::unauthorized()},
      {"no organisation", [this] { store_program_sign_in("u-1"); }, AppError::validation("No organization selected")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_.clear();
    c.arrange();
    EXPECT_EQ(answer_of(upload({{"title", "T"}, {"content", "C"}, {"tags", Json::array()}})), error_of(c.error));
    EXPECT_TRUE(sent_to("POST", kInsertPath).empty());
    EXPECT_EQ(tasks_.started(), 0);
  }
  EXPECT_TRUE(backend().rows("kb_entry_versions").empty());
}

TEST_F(EntryUpload, AnswersTheInsertsErrorsAndStartsNoTask) {
  sign_in_with_organization();
  const std::vector<std::pair<FakeAnswer, AppError>> cases{
      {FakeAnswer{403, R"({"message":"denied"})"}, AppError::unauthorized()},
      {FakeAnswer{400, R"({"message":"bad"})"}, AppError::supabase("Insert failed: bad")},
      {FakeAnswer{500, ""}, AppError::supabase("Insert failed: HTTP 500 Internal Server Error")},
      {FakeAnswer{201, "[]"}, AppError::internal("Insert returned no data")},
      {FakeAnswer{201, R"([{"id":"e"}])"}, AppError::supabase("Invalid insert response: error decoding response body")},
  };
  for (const auto& [scripted, error] : cases) {
    SCOPED_TRACE(scripted.body);
    backend().script("POST", kInsertPath, {scripted});
    EXPECT_EQ(answer_of(upload({{"title", "T"}, {"content", "C"}, {"tags", Json::array()}})), error_of(error));
  }
  EXPECT_EQ(tasks_.started(), 0);
}

TEST_F(EntryUpload, TheBridgeRefusesMissingOrMistypedArgumentsBeforeAnythingIsSent) {
  sign_in_with_organization();
  for (const Json& args :
       {Json{{"title", "T"}, {"tags", Json::array()}}, Json{{"title", "T"}, {"content", "C"}, {"tags", "a"}},
        Json{{"title", "T"}, {"content", "C"}, {"tags", Json::array()}, {"sourceSessionId", 4}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(upload(args));
  }
  EXPECT_TRUE(sent().empty());
}

// A sign-out ends the background work of the sign-in before it: nothing is embedded or stored after it.
TEST_F(EntryUpload, ATaskOfAnEarlierSignInStopsAtTheSignOut) {
  sign_in_with_organization();
  const CancellationToken before = state_.background_token();
  state_.clear();
  EXPECT_TRUE(before.is_cancelled());
  EXPECT_FALSE(state_.background_token().is_cancelled());
  test::LogCapture log;
  knowledge::generate_and_store_embedding(services_, before, "e-1", "C");
  EXPECT_NE(log.text().find("Failed to generate embedding for e-1: "), std::string::npos) << log.text();
  EXPECT_TRUE(api_.inputs().empty());
  EXPECT_TRUE(sent_to("POST", kStorePath).empty());
}

} // namespace
} // namespace corvella::knowledge_test
