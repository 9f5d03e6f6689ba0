#pragma once

// Shared set-up of the knowledge-document tests: the knowledge-core harness (one fake backend, an
// in-memory keychain per test) and a fake web platform of the test's own, which the person's client
// reaches as its web platform URL; the document commands run on that access.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/knowledge_document_commands.hpp"
#include "fakes/fake_web_platform.hpp"
#include "knowledge_core/knowledge_support.hpp"
#include "organizations/command_answers.hpp"

namespace corvella::knowledge_test {

class DocsTest : public KnowledgeTest {
 protected:
  void SetUp() override {
    KnowledgeTest::SetUp();
    // The program's own sign-in road (stored token, renewal), with the web platform URL of the fake.
    access_.authenticated_client = [this]() -> AppResult<supabase::SupabaseClient> {
      const auto client = TRY(get_authenticated_client());
      return supabase::SupabaseClient(client.url(), client.anon_key(), web_.base_url())
          .with_access_token(*client.access_token());
    };
    access_.signed_in_user_id = signed_in_access().signed_in_user_id;
    docs_ = commands::make_knowledge_document_commands(access_);
  }
  void TearDown() override {
    backend().set_rows("profiles", {});
    backend().set_rows("kb_entry_versions", {});
    KnowledgeTest::TearDown();
  }

  // Signed in as u-1, with no request recorded yet anywhere.
  void sign_in() {
    store_program_sign_in("u-1");
    web_.server().clear_requests();
  }

  commands::CommandAnswer call(const commands::CommandBody& body, std::string_view name,
                               const Json& args = Json::object()) {
    return run(body, name, args);
  }
  // The display text of a failed answer ("Supabase error: ...").
  static std::string message_of(const commands::CommandAnswer& answer) {
    if (answer) return "answered: " + to_json_text(answer.value());
    return services_test::answer_of(answer).value("message", "");
  }

  std::vector<testing::RecordedRequest> web_sent() const { return web_.knowledge_document_requests(); }

  testing::FakeWebPlatform web_;
  SignedInAccess access_;
  commands::KnowledgeDocumentCommands docs_;
};

// A document as the web platform answers it.
inline Json document(const std::string& id, const std::string& organization, const std::string& updated_at) {
  return Json{{"id", id},
              {"title", "Titel " + id},
              {"content", "Inhalt " + id},
              {"content_format", "html"},
              {"organizationId", organization},
              {"updatedAt", updated_at},
              {"isOwner", true}};
}

} // namespace corvella::knowledge_test
