// The document writes against the fake backend and the fake web platform: the inserted first version
// and the insert's failures inside the creation text, the update bodies, the parsed sharing roles with
// their warnings, sharing and deletion answered without content, the people a document can be shared
// with read whole or not at all, and the ids and missing tokens refused before anything is sent.

#include <gtest/gtest.h>

#include "docs_support.hpp"
#include "support/log_capture.hpp"
#include "util/random.hpp"

namespace corvella::knowledge_test {
namespace {

using services_test::answer_of;
using services_test::text_of;
using testing::FakeAnswer;

const std::string kInsertPath = "/rest/v1/kb_entry_versions";

class DocumentWrites : public DocsTest {
 protected:
  std::vector<testing::RecordedRequest> inserts() const {
    std::vector<testing::RecordedRequest> out;
    for (auto& request : sent())
      if (request.method == "POST" && request.path == kInsertPath) out.push_back(request);
    return out;
  }
};

TEST_F(DocumentWrites, CreationInsertsTheTenKeyFirstVersionAndAnswersItsNewDocumentId) {
  sign_in();
  const Json args{{"title", "Notiz"}, {"organizationId", "org-1"}, {"content", "<p>x</p>"}};
  const auto first = call(docs_.create_document, "knowledge_create_document", args);
  const auto second = call(docs_.create_document, "knowledge_create_document", args);
  ASSERT_TRUE(first && second) << message_of(first) << message_of(second);

  const auto sent = inserts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Prefer"), "return=representation");
  EXPECT_EQ(sent[0].header("Content-Profile"), "api");
  const std::string id = answer_of(first).get<std::string>();
  EXPECT_TRUE(is_uuid(id) && id[14] == '4') << id;
  EXPECT_NE(answer_of(second).get<std::string>(), id);
  std::string body = sent[0].body;
  ASSERT_NE(body.find(id), std::string::npos) << body;
  body.replace(body.find(id), id.size(), "<document>");
  EXPECT_EQ(body, R"({"content":"<p>x</p>","content_format":"html","created_by":"u-1","document_id":"<document>",)"
                  R"("is_published":true,"is_shared":false,"organization_id":"org-1","tags":[],"title":"Notiz",)"
                  R"("version_number":1})");
  EXPECT_TRUE(web_sent().empty());
}

TEST_F(DocumentWrites, AFailedInsertIsWrappedInTheCreationText) {
  sign_in();
  struct Case {
    FakeAnswer refusal;
    std::string message;
  };
  const std::string created = "Supabase error: Failed to create knowledge document: ";
  const std::vector<Case> cases = {
      {{403, R"({"message":"permission denied"})"}, created + "Unauthorized - please sign in"},
      {{400, R"({"message":"null value in column"})"}, created + "Supabase error: Insert failed: null value in column"},
      {{409, ""}, created + "Supabase error: Insert failed: HTTP 409 Conflict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal.status);
    backend().script("POST", kInsertPath, {c.refusal});
    EXPECT_EQ(message_of(call(docs_.create_document, "knowledge_create_document",
                              {{"title", ""}, {"organizationId", "org-1"}, {"content", ""}})),
              c.message);
  }
}

TEST_F(DocumentWrites, CreationWithoutASignedInPersonWritesNothing) {
  const auto answer = call(docs_.create_document, "knowledge_create_document",
                           {{"title", "T"}, {"organizationId", "org-1"}, {"content", "C"}});
  EXPECT_EQ(answer_of(answer).at("code"), "UNAUTHORIZED");
  EXPECT_TRUE(inserts().empty());
}

TEST_F(DocumentWrites, AnUpdateSendsOnlyTheGivenChangesAndAnswersTheDocumentAsHeld) {
  sign_in();
  web_.put_knowledge_document(document("d-1", "org-1", "2026-03-01T10:00:00Z"));
  struct Case {
    Json args;
    std::string body;
  };
  const std::vector<Case> cases = {
      {Json::object(), "{}"},
      {{{"tags", Json::array()}, {"title", nullptr}}, R"({"tags":[]})"},
      {{{"title", "Neu"}, {"content", "<p>n</p>"}, {"tags", {"a", "a"}}, {"contentFormat", "markdown"}},
       R"({"content":"<p>n</p>","content_format":"markdown","tags":["a","a"],"title":"Neu"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    web_.server().clear_requests();
    Json args = c.args;
    args["documentId"] = "d-1";
    const auto answer = call(docs_.update_document, "knowledge_update_document", args);
    ASSERT_TRUE(answer) << message_of(answer);
    const auto sent = web_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PATCH");
    EXPECT_EQ(sent[0].target, "/api/knowledge/documents/d-1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, c.body);
    // The reply is the document as the web platform now holds it, written as the record.
    const auto held = knowledge::KnowledgeDocument::read(web_.knowledge_documents().at(0));
    ASSERT_TRUE(held);
    EXPECT_EQ(text_of(answer), held->to_text());
  }
  EXPECT_EQ(web_.knowledge_documents().at(0).at("title"), "Neu");
}

TEST_F(DocumentWrites, AnUpdateRefusedByTheWebPlatformNamesItsStatus) {
  sign_in();
  EXPECT_EQ(message_of(call(docs_.update_document, "knowledge_update_document", {{"documentId", "d-404"}})),
            "Supabase error: Failed to update document: 404 Not Found");
  web_.answer_knowledge_documents(200, R"({"document":null})");
  EXPECT_EQ(message_of(call(docs_.update_document, "knowledge_update_document", {{"documentId", "d-1"}})),
            "Supabase error: Invalid response: error decoding response body");
}

TEST_F(DocumentWrites, SharingSendsTheRolesItKnowsAndWarnsOfTheOthers) {
  sign_in();
  web_.put_knowledge_document(document("d-1", "org-1", "2026-03-01T10:00:00Z"));
  struct Case {
    std::vector<std::string> roles;
    std::vector<std::string> users;
    std::string body;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {{"Owner", "ADMIN", "viewer", " member"},
       {"u-2", "u-2"},
       R"({"sharedWithRoles":["owner","admin"],"sharedWithUsers":["u-2","u-2"]})",
       {"viewer", " member"}},
      {{"member", "member"}, {}, R"({"sharedWithRoles":["member","member"],"sharedWithUsers":[]})", {}},
      {{}, {}, R"({"sharedWithRoles":[],"sharedWithUsers":[]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    web_.server().clear_requests();
    test::LogCapture log;
    const auto answer = call(docs_.update_sharing, "knowledge_update_sharing",
                             {{"documentId", "d-1"}, {"sharedWithRoles", c.roles}, {"sharedWithUsers", c.users}});
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_TRUE(answer.value().is_null());
    const auto sent = web_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PATCH");
    EXPECT_EQ(sent[0].target, "/api/knowledge/documents/d-1/share");
    EXPECT_EQ(sent[0].body, c.body);
    const std::string request_id = sent[0].header("X-Request-ID");
    EXPECT_TRUE(is_uuid(request_id) && request_id[14] == '4') << request_id;

    const std::string text = log.text();
    std::vector<std::string> warned;
    const std::string mark = "[warning] [PRIVACY_DEBUG] \u26a0\ufe0f Unknown role: ";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
      const std::size_t start = at + mark.size();
      warned.push_back(text.substr(start, text.find('\n', start) - start));
    }
    EXPECT_EQ(warned, c.warnings) << text;
    EXPECT_NE(text.find("Update sharing completed: request_id=" + request_id), std::string::npos) << text;
  }
  // The fake answered each PATCH with 204; the last one made the document private again.
  EXPECT_EQ(web_.knowledge_documents().at(0).at("isShared"), false);
}

TEST_F(DocumentWrites, SharingAndDeletionAnsweredWithoutContentReplyNull) {
  sign_in();
  web_.put_knowledge_document(document("d-1", "org-1", "2026-03-01T10:00:00Z"));
  const auto shared = call(docs_.update_sharing, "knowledge_update_sharing",
                           {{"documentId", "d-1"}, {"sharedWithRoles", {"owner"}}, {"sharedWithUsers", Json::array()}});
  ASSERT_TRUE(shared) << message_of(shared);
  EXPECT_TRUE(shared.value().is_null());
  EXPECT_EQ(web_.knowledge_documents().at(0).at("isShared"), true);

  const auto deleted = call(docs_.delete_document, "knowledge_delete_document", {{"documentId", "d-1"}});
  ASSERT_TRUE(deleted) << message_of(deleted);
  EXPECT_TRUE(deleted.value().is_null());
  EXPECT_TRUE(web_.knowledge_documents().empty());
  const auto sent = web_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "DELETE");
  EXPECT_EQ(sent[1].target, "/api/knowledge/documents/d-1");
  EXPECT_TRUE(sent[1].body.empty());
}

TEST_F(DocumentWrites, RefusalsOfSharingListingAndDeletionNameTheirStatus) {
  sign_in();
  EXPECT_EQ(message_of(call(docs_.delete_document, "knowledge_delete_document", {{"documentId", "d-404"}})),
            "Supabase error: Failed to delete document: 404 Not Found");
  EXPECT_EQ(message_of(call(docs_.get_shareable_users, "knowledge_get_shareable_users", {{"documentId", "d-404"}})),
            "Supabase error: Failed to get shareable users: 404 Not Found");
  web_.answer_knowledge_documents(403, R"({"error":"forbidden"})");
  EXPECT_EQ(
      message_of(call(docs_.update_sharing, "knowledge_update_sharing",
                      {{"documentId", "d-1"}, {"sharedWithRoles", Json::array()}, {"sharedWithUsers", Json::array()}})),
      "Supabase error: Failed to update sharing: 403 Forbidden");
}

TEST_F(DocumentWrites, ShareablePeopleAreReadWholeOrNotAtAll) {
  sign_in();
  web_.put_knowledge_document(document("d-1", "org-1", "2026-03-01T10:00:00Z"));
  web_.put_shareable_users("d-1", Json::array({Json{{"userId", "u-3"}, {"email", "c@x.test"}, {"role", "member"}},
                                               Json{{"userId", "u-2"}, {"email", "b@x.test"}, {"role", "owner"}},
                                               Json{{"userId", "u-3"}, {"email", "c@x.test"}, {"role", "member"}}}));
  const auto kept = call(docs_.get_shareable_users, "knowledge_get_shareable_users", {{"documentId", "d-1"}});
  EXPECT_EQ(text_of(kept), R"([{"userId":"u-3","email":"c@x.test","role":"member"},)"
                           R"({"userId":"u-2","email":"b@x.test","role":"owner"},)"
                           R"({"userId":"u-3","email":"c@x.test","role":"member"}])");
  EXPECT_EQ(web_sent().at(0).target, "/api/knowledge/documents/d-1/shareable-users");

  const std::string invalid = "Supabase error: Invalid response: error decoding response body";
  struct Case {
    std::string body;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {R"({"users":[],"total":0})", "[]"},
      {R"({"users":[{"userId":"u-2","email":"b@x.test","role":"admin","name":"B"}]})",
       R"([{"userId":"u-2","email":"b@x.test","role":"admin"}])"},
      {R"({"people":[]})", invalid},
      {R"({"users":[{"userId":"u-2","email":"b@x.test","role":"Owner"}]})", invalid},
      {R"({"users":[{"userId":"u-2","email":"b@x.test","role":"viewer"}]})", invalid},
      {R"({"users":[{"user_id":"u-2","email":"b@x.test","role":"owner"}]})", invalid},
      {R"({"users":[{"userId":"u-2","role":"owner"}]})", invalid},
      {R"({"users":[],"users":[]})", invalid},
      {"users", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    web_.answer_knowledge_documents(200, c.body);
    const auto answer = call(docs_.get_shareable_users, "knowledge_get_shareable_users", {{"documentId", "d-1"}});
    EXPECT_EQ(answer ? text_of(answer) : message_of(answer), c.outcome);
  }
}

// Every command that names a document, with its other arguments.
struct IdCommand {
  const char* name;
  commands::CommandBody commands::KnowledgeDocumentCommands::*body;
  Json args;
};

const std::vector<IdCommand>& id_commands() {
  using C = commands::KnowledgeDocumentCommands;
  static const std::vector<IdCommand> all = {
      {"knowledge_get_document", &C::get_document, Json::object()},
      {"knowledge_update_document", &C::update_document, {{"title", "T"}}},
      {"knowledge_update_sharing",
       &C::update_sharing,
       {{"sharedWithRoles", {"owner"}}, {"sharedWithUsers", Json::array()}}},
      {"knowledge_get_shareable_users", &C::get_shareable_users, Json::object()},
      {"knowledge_delete_document", &C::delete_document, Json::object()},
  };
  return all;
}

TEST_F(DocumentWrites, IdsThatWouldAddressAnotherRouteAreRefusedBeforeAnyRequest) {
  store_program_sign_in("u-1");
  web_.server().clear_requests();
  backend().server().clear_requests();
  for (const auto& command : id_commands()) {
    for (const char* id : {"", ".", ".."}) {
      SCOPED_TRACE(std::string(command.name) + " " + id);
      Json args = command.args;
      args["documentId"] = id;
      const Json failure = answer_of(call(docs_.*command.body, command.name, args));
      EXPECT_EQ(failure.at("code"), "VALIDATION_ERROR");
      EXPECT_EQ(failure.at("message"), std::string("Validation error: Invalid document id: \"") + id + "\"");
    }
  }
  EXPECT_TRUE(web_.server().requests().empty());
  EXPECT_TRUE(backend().server().requests().empty());
}

TEST_F(DocumentWrites, AClientWithoutTokenSendsNothing) {
  access_.authenticated_client = [this]() -> AppResult<supabase::SupabaseClient> {
    return supabase::SupabaseClient(backend().url(), backend().anon_key(), web_.base_url());
  };
  docs_ = commands::make_knowledge_document_commands(access_);
  for (const auto& command : id_commands()) {
    SCOPED_TRACE(command.name);
    Json args = command.args;
    args["documentId"] = "d-1";
    EXPECT_EQ(message_of(call(docs_.*command.body, command.name, args)), "Supabase error: Not authenticated");
  }
  EXPECT_EQ(message_of(call(docs_.list_documents, "knowledge_list_documents", {{"organizationId", "org-1"}})),
            "Supabase error: Not authenticated");
  EXPECT_TRUE(web_.server().requests().empty());
}

TEST_F(DocumentWrites, TheProgramsCommandTableRunsTheseCommands) {
  // Nobody signed in: each body runs and asks for the sign-in first (no command is left pending).
  const std::vector<std::pair<const char*, Json>> calls = {
      {"knowledge_list_documents", {{"organizationId", "org-1"}}},
      {"knowledge_get_document", {{"documentId", "d-1"}}},
      {"list_documents_for_search", Json::object()},
      {"knowledge_create_document", {{"title", "T"}, {"organizationId", "org-1"}, {"content", "C"}}},
      {"knowledge_update_document", {{"documentId", "d-1"}}},
      {"knowledge_update_sharing",
       {{"documentId", "d-1"}, {"sharedWithRoles", Json::array()}, {"sharedWithUsers", Json::array()}}},
      {"knowledge_get_shareable_users", {{"documentId", "d-1"}}},
      {"knowledge_delete_document", {{"documentId", "d-1"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer_of(services_test::ServicesTest::run(name, args)).at("code"), "UNAUTHORIZED");
  }
  EXPECT_EQ(answer_of(services_test::ServicesTest::run("knowledge_delete_document", {{"documentId", ".."}})).at("code"),
            "VALIDATION_ERROR");
  EXPECT_TRUE(inserts().empty());
}

} // namespace
} // namespace corvella::knowledge_test
