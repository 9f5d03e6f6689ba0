#pragma once

// Shared set-up of the notes suites: the services fixture (fake backend, in-memory keychain, a fresh
// XDG_DATA_HOME) with a person signed in by a token of the fake, and the notes and draft commands built
// on a fake web platform.

#include <chrono>
#include <memory>
#include <string>

#include "auth/token/token_store.hpp"
#include "commands/notes_commands.hpp"
#include "config/credentials.hpp"
#include "fakes/fake_web_platform.hpp"
#include "services/services_support.hpp"

namespace corvella::notes_test {

inline constexpr std::string_view kUser = "6c1f3b9e-2d4a-4e8b-9f1c-7a2b3c4d5e6f";

class NotesFixture : public services_test::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    web_ = std::make_unique<testing::FakeWebPlatform>();
  }

  void sign_in(std::string_view user = kUser) {
    ASSERT_TRUE(set_supabase_access_token(services_test::backend().issue_token(std::string(user), "p@example.test")));
  }

  // The commands on the fake's notes service below `base` (the fake's own address when empty).
  commands::NotesCommands commands(std::string base = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
    if (base.empty()) base = web_->base_url();
    notes::NotesAccess access;
    access.web_base = [base] { return base; };
    access.access_token = [] { return get_valid_access_token(); };
    access.timeout = timeout;
    return commands::make_notes_commands(std::move(access), signed_in_access());
  }

  static commands::CommandAnswer call(const commands::CommandBody& body, const Json& args = Json::object()) {
    const commands::CommandContext context{"notes_test", "main", nullptr};
    const commands::ArgReader reader("notes_test", args);
    return body(context, reader);
  }

  // The error body of a failed answer.
  static Json error_of(const commands::CommandAnswer& answer) {
    EXPECT_FALSE(answer);
    if (answer) return Json();
    return parse_json(answer.error().value.get<std::string>()).value();
  }

  std::unique_ptr<testing::FakeWebPlatform> web_;
};

} // namespace corvella::notes_test
