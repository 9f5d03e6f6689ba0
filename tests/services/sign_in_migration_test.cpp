// The start-up's move of a sign-in stored by older versions: the record each outcome leaves in the log,
// and that start-up goes on when the keychain cannot be read.

#include <gtest/gtest.h>

#include "app/sign_in_migration.hpp"
#include "config/credentials.hpp"
#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "services_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::services_test {
namespace {

using test::LogCapture;

class BrokenStore : public CredentialStore {
 public:
  Result<std::optional<std::string>, KeychainFailure> read(std::string_view) override {
    return fail(KeychainFailure{-25308, "the keychain is locked"});
  }
  Result<void, KeychainFailure> write(std::string_view, std::string_view) override {
    return fail(KeychainFailure{-25308, "the keychain is locked"});
  }
  Result<bool, KeychainFailure> remove(std::string_view) override {
    return fail(KeychainFailure{-25308, "the keychain is locked"});
  }
};

std::string token_of_issuer(const std::string& issuer) {
  return testing::FakeBackend::make_jwt(Json{{"iss", issuer}, {"sub", "u-1"}});
}

class SignInMigration : public ServicesTest {
 protected:
  // The [AUTH] records of one start-up step.
  std::string migrate() {
    LogCapture capture;
    app::migrate_legacy_login_at_start();
    return capture.text();
  }
  const std::string project_host = std::string("legacyproj.") + build::kHostedBackendDomain;
};

TEST_F(SignInMigration, EachOutcomeLeavesItsRecord) {
  // Nothing stored under the old names: no record at all.
  EXPECT_EQ(migrate().find("[AUTH]"), std::string::npos);

  ASSERT_TRUE(set_credential(kSupabaseAccessTokenBase, token_of_issuer("https://" + project_host + "/auth/v1")));
  std::string log = migrate();
  EXPECT_NE(log.find("[info] [AUTH] login moved to project legacyproj"), std::string::npos) << log;

  ASSERT_TRUE(set_credential(kSupabaseAccessTokenBase, token_of_issuer("https://" + project_host + "/auth/v1")));
  log = migrate();
  EXPECT_NE(log.find("[info] [AUTH] old login removed — project legacyproj already has its own"), std::string::npos)
      << log;

  ASSERT_TRUE(set_credential(kSupabaseAccessTokenBase, token_of_issuer("https://login.example.org/")));
  log = migrate();
  EXPECT_NE(log.find("[warning] [AUTH] a stored login was issued by login.example.org — no known project; it is not "
                     "used, sign in again"),
            std::string::npos)
      << log;

  ASSERT_TRUE(set_credential(kSupabaseAccessTokenBase, "not-a-token"));
  log = migrate();
  EXPECT_NE(log.find("[AUTH] a stored login was issued by an unreadable issuer — no known project"), std::string::npos)
      << log;
}

TEST_F(SignInMigration, AKeychainThatCannotBeReadIsOnlyReported) {
  install_credential_store(std::make_shared<BrokenStore>());
  const std::string log = migrate();
  EXPECT_NE(log.find("[warning] [AUTH] could not check for a login stored before E5b: Keychain error: "),
            std::string::npos)
      << log;
}

} // namespace
} // namespace corvella::services_test
