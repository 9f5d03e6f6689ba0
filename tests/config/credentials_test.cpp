/*
 * Checks the credential functions that sit between the application and a replaceable store:
 * reading, writing and deleting, the errors they give, what they log, and how token accounts are
 * named. The first tests pass a store explicitly, either an in-memory one or one that fails with a
 * chosen description. The last test instead installs a store and an environment for the whole
 * process, because the token and password functions take neither as an argument.
 */
#include "config/credentials.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "config/environment.hpp"
#include "support/log_capture.hpp"

namespace corvella {
namespace {

using test::LogCapture;

// A store whose every operation fails with the given description.
class FailingStore : public CredentialStore {
 public:
  explicit FailingStore(std::string description) : description_(std::move(description)) {}
  Result<std::optional<std::string>, KeychainFailure> read(std::string_view) override { return fail(failure()); }
  Result<void, KeychainFailure> write(std::string_view, std::string_view) override { return fail(failure()); }
  Result<bool, KeychainFailure> remove(std::string_view) override { return fail(failure()); }

 private:
  // The code is the same for each description, so any difference in how callers treat these
  // failures must come from the text.
  KeychainFailure failure() const { return {-1, description_}; }
  std::string description_;
};

// An empty string is a stored value and differs from an absent one. Writing again replaces the
// value, so the size stays 1, and deleting a key that was never written counts as success.
TEST(Credentials, RoundTripOnTheInMemoryStore) {
  InMemoryCredentialStore store;
  EXPECT_EQ(*get_credential(store, "k"), std::nullopt);
  ASSERT_TRUE(set_credential(store, "k", ""));
  EXPECT_EQ(*get_credential(store, "k"), std::optional<std::string>(""));
  ASSERT_TRUE(set_credential(store, "k", "first"));
  ASSERT_TRUE(set_credential(store, "k", "second"));
  EXPECT_EQ(*get_credential(store, "k"), std::optional<std::string>("second"));
  EXPECT_EQ(store.size(), 1u);
  ASSERT_TRUE(delete_credential(store, "k"));
  EXPECT_EQ(*get_credential(store, "k"), std::nullopt);
  EXPECT_TRUE(delete_credential(store, "never-written"));
}

TEST(Credentials, NoValueReachesTheLog) {
  InMemoryCredentialStore store;
  // 13 ASCII characters and one letter of two bytes in UTF-8, which gives the length 15 in the log
  // lines below. The log thus reports bytes, not characters.
  const std::string secret = "s3cr3t-value-\u00e4";
  LogCapture capture;
  ASSERT_TRUE(set_credential(store, "openai_api_key", secret));
  ASSERT_TRUE(get_credential(store, "openai_api_key"));
  ASSERT_TRUE(get_credential(store, "missing"));
  const std::string log = capture.text();
  EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_NE(log.find("[KEYCHAIN] SUCCESS: Got credential key=openai_api_key, length=15"), std::string::npos);
  EXPECT_NE(log.find("[KEYCHAIN] Storing credential: service=corvella, key=openai_api_key, value_len=15"),
            std::string::npos);
  // A missing key is logged at debug level, since it is an ordinary result and not a failure.
  EXPECT_NE(log.find("[debug] [KEYCHAIN] Credential not found for key=missing"), std::string::npos);
}

TEST(Credentials, StoreFailuresBecomeKeychainErrors) {
  FailingStore store("Connection refused");
  EXPECT_EQ(get_credential(store, "k").error(), AppError::keychain("Failed to get credential: Connection refused"));
  EXPECT_EQ(set_credential(store, "k", "v").error(),
            AppError::keychain("Failed to store credential: Connection refused"));
  EXPECT_EQ(delete_credential(store, "k").error(),
            AppError::keychain("Failed to delete credential: Connection refused"));

  // Descriptions that mean "no such item" are absent values, not errors.
  FailingStore not_found("The specified item could not be found in the keychain.");
  EXPECT_EQ(*get_credential(not_found, "k"), std::nullopt);
  EXPECT_TRUE(delete_credential(not_found, "k"));
  // The two operations differ on this text: a deletion treats it as nothing left to delete, but a
  // read reports an error.
  FailingStore invalid_record("Invalid Record");
  EXPECT_TRUE(delete_credential(invalid_record, "k"));
  EXPECT_FALSE(get_credential(invalid_record, "k"));
}

TEST(Credentials, DataThatIsNotUtf8IsAnEncodingError) {
  InMemoryCredentialStore store;
  // Written to the store directly, because the bytes are meant to reach the read path as if
  // another program had stored them. 0xff never occurs in UTF-8.
  ASSERT_TRUE(store.write("k", "\xff\xfe"));
  const auto read = get_credential(store, "k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), AppError::Kind::Keychain);
  EXPECT_EQ(read.error().text().rfind("Invalid credential encoding: ", 0), 0u);
}

TEST(Credentials, TokenAccountsArePerProject) {
  EXPECT_EQ(token_key("supabase_access_token", "abc"), "supabase_access_token:abc");
  Environment env = production();
  env.project = "projectaaaaaaaaaaaaa";
  store_environment(env);
  // The expected account name is built from what environment() reports, so it follows the project
  // in effect.
  const std::string project = environment().project;

  auto store = std::make_shared<InMemoryCredentialStore>();
  // Calls below without a store argument go to this one. The test keeps its own pointer to look at
  // the raw accounts and to install it again later.
  install_credential_store(store);
  ASSERT_TRUE(set_credential(token_key(kSupabaseAccessTokenBase, "otherprojectbbbbbbbb"), "other-access"));
  // A token exists, but under another project's account, so the current project must see none.
  EXPECT_EQ(*get_supabase_access_token(), std::nullopt);
  ASSERT_TRUE(set_supabase_access_token("access"));
  ASSERT_TRUE(set_supabase_refresh_token("refresh"));
  EXPECT_EQ(*store->read("supabase_access_token:" + project), std::optional<std::string>("access"));
  EXPECT_EQ(*get_supabase_refresh_token(), std::optional<std::string>("refresh"));

  clear_supabase_tokens();
  EXPECT_EQ(*get_supabase_access_token(), std::nullopt);
  EXPECT_EQ(*get_supabase_refresh_token(), std::nullopt);
  // The other project's token is untouched.
  EXPECT_EQ(*get_credential(token_key(kSupabaseAccessTokenBase, "otherprojectbbbbbbbb")),
            std::optional<std::string>("other-access"));

  ASSERT_TRUE(set_credential(kVireonPasswordAccount, "pw"));
  EXPECT_TRUE(clear_vireon_password());
  // No write password was stored, and clearing it still succeeds.
  EXPECT_TRUE(clear_vireon_write_password());
  EXPECT_EQ(*get_credential(kVireonPasswordAccount), std::nullopt);

  // Clearing the tokens reports success even when both deletions fail; the failures are logged.
  install_credential_store(std::make_shared<FailingStore>("daemon gone"));
  {
    LogCapture capture;
    // Both messages are expected, so a failure on the access token must not stop the attempt on
    // the refresh token.
    clear_supabase_tokens();
    EXPECT_NE(capture.text().find("[AUTH] Could not delete access token (may be owned by different build): "
                                  "Keychain error: Failed to delete credential: daemon gone"),
              std::string::npos);
    EXPECT_NE(capture.text().find("[AUTH] Could not delete refresh token"), std::string::npos);
  }
  // Unlike the tokens, a failed deletion of the password is returned to the caller.
  EXPECT_EQ(clear_vireon_password().error(), AppError::keychain("Failed to delete credential: daemon gone"));
  // The installed store outlives the test, so the working one is put back for whatever runs next
  // in this process.
  install_credential_store(store);
}

} // namespace
} // namespace corvella
