#pragma once

// Shared set-up of the knowledge-core tests: the shell-service harness (one fake backend for the test
// program, an in-memory keychain per test) with a knowledge state of the test's own, a keychain that
// records the order of its writes, and the knowledge commands built on the program's services.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/knowledge_commands.hpp"
#include "config/credentials.hpp"
#include "config/environment.hpp"
#include "knowledge/knowledge_session.hpp"
#include "knowledge/knowledge_state.hpp"
#include "services/services_support.hpp"

namespace corvella::knowledge_test {

using services_test::backend;

// The in-memory keychain, noting the account of every write in order.
class RecordingStore : public InMemoryCredentialStore {
 public:
  Result<void, KeychainFailure> write(std::string_view account, std::string_view value) override {
    {
      std::lock_guard lock(mutex_);
      writes_.emplace_back(account);
    }
    return InMemoryCredentialStore::write(account, value);
  }
  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::optional<std::string> value(std::string_view account) {
    auto read = InMemoryCredentialStore::read(account);
    return read ? *read : std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

class KnowledgeTest : public services_test::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    keychain_ = std::make_shared<RecordingStore>();
    install_credential_store(keychain_);
    services_ = knowledge::program_knowledge_services([this] { ++feed_stops_; });
    services_.state = &state_;
    commands_ = commands::make_knowledge_commands(services_);
    backend().server().clear_requests();
  }
  void TearDown() override {
    backend().set_rows("kb_organization_members", {});
    ServicesTest::TearDown();
  }

  static std::string access_account() { return token_key(kSupabaseAccessTokenBase, environment().project); }
  static std::string refresh_account() { return token_key(kSupabaseRefreshTokenBase, environment().project); }

  // Stores a sign-in of the program (as the browser sign-in leaves it) and forgets the requests so far.
  std::string store_program_sign_in(const std::string& user) {
    const std::string token = backend().issue_token(user, user + "@example.test");
    EXPECT_TRUE(set_supabase_access_token(token));
    backend().server().clear_requests();
    return token;
  }

  static commands::CommandAnswer run(const commands::CommandBody& body, std::string_view name,
                                     const Json& args = Json::object()) {
    const commands::CommandContext context{std::string(name), "main", nullptr};
    return body(context, commands::ArgReader(name, args));
  }

  static std::vector<testing::RecordedRequest> sent() { return backend().server().requests(); }

  std::shared_ptr<RecordingStore> keychain_;
  knowledge::SharedKnowledgeState state_;
  knowledge::KnowledgeServices services_;
  commands::KnowledgeCommands commands_;
  std::atomic<int> feed_stops_{0};
};

// A membership row with its organisation embedded as the backend answers it.
inline Json membership(const std::string& org, const std::string& role, const std::string& name) {
  return Json{{"organization_id", org},
              {"user_id", "u-1"},
              {"role", role},
              {"kb_organizations",
               {{"id", org}, {"name", name}, {"slug", name + "-slug"}, {"created_at", "2026-03-01T09:30:00+02:00"}}}};
}

// A row whose organisation is not embedded: null, or the member missing.
inline Json orphan_membership(const std::string& org, bool null_member) {
  Json row{{"organization_id", org}, {"user_id", "u-1"}, {"role", "owner"}};
  if (null_member) row["kb_organizations"] = nullptr;
  return row;
}

} // namespace corvella::knowledge_test
