// What the program derives from the active connection: the connector's inputs, the write target and
// the write expectation.

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "connections/active_connection.hpp"
#include "connections/connection_store.hpp"
#include "connections_test_support.hpp"
#include "support/log_capture.hpp"
#include "util/random.hpp"

namespace corvella::connections {
namespace {

// Gives the tests a stored active connection to derive from. activate() puts the password in the
// keychain and writes the saved and active records to the settings; the services under test take
// no record and read both places themselves.
class ActiveServices : public test::ConnectionsTest {
 protected:
  // Host, database and Kundennummer carry blanks on purpose. They show which service trims: the
  // connector's inputs and the write target keep " db.praxis.test " as stored, while the write
  // expectation gives "db.praxis.test".
  ActiveConnection active_record(const std::string& id) {
    return ActiveConnection{id,
                            " db.praxis.test ",
                            5433,
                            " vireon ",
                            "praxis",
                            " 100234 ",
                            "KB",
                            "2026-01-02T03:04:05.000Z",
                            SslMode::Require};
  }
  // An active connection made from a saved one that declares `write_mode`, its password stored.
  ActiveConnection activate(std::optional<std::string> write_mode, bool store_password = true) {
    SavedConnection c = test::saved("Praxis");
    c.write_mode = std::move(write_mode);
    if (store_password) {
      // The quotes and the line break show that the password comes back unchanged. EXPECT is used
      // because ASSERT needs a function that returns void.
      EXPECT_TRUE(set_credential(*key_for(c.id), "pa'ss\"\nword"));
    }
    const ActiveConnection active = active_record(c.id);
    // Resets the settings before saving, so records left by an earlier table row do not remain. It
    // also puts the tool entry in place, without which persisting fails.
    write_vireon_settings(Json::object());
    EXPECT_TRUE(persist_with_active({c}, active));
    return active;
  }
};

// The e-mail is captured by value, because the reader is called after this function has returned.
PersonReader signed_in(std::string email) {
  return [email]() -> AppResult<std::optional<AuthUser>> { return std::optional<AuthUser>{AuthUser{"u", email, {}}}; };
}
// A successful answer with no person in it, unlike unreadable_person() below, which is an error.
// The table expects the same inputs from both.
AppResult<std::optional<AuthUser>> nobody() {
  return std::optional<AuthUser>{};
}
AppResult<std::optional<AuthUser>> unreadable_person() {
  return fail(AppError::auth_failed("Invalid token format"));
}

// The e-mail decides two fields together: with one, it is the user_kuerzel and the end of the
// client id; without one, the record's "KB" is used and there is no client id.
TEST_F(ActiveServices, EnvInputsTable) {
  struct Case {
    std::string what;
    PersonReader person;
    std::optional<std::string> saved_write_mode;
    std::optional<std::string> kuerzel;
    std::optional<std::string> client_id;
    std::optional<std::string> write_mode;
  };
  const std::vector<Case> cases = {
      {"e-mail wins over the Kürzel", signed_in("anna@praxis.test"), "live", "anna@praxis.test",
       "corvella/0.2.14/anna@praxis.test", "live"},
      // The saved connection's write mode is not the active connection's: it always declares "live".
      {"nobody signed in: the Kürzel, no client id", &nobody, "offline", "KB", std::nullopt, "live"},
      {"blank e-mail: the Kürzel, no client id", signed_in("  "), std::nullopt, "KB", std::nullopt, "live"},
      {"person unreadable: as nobody", &unreadable_person, "live", "KB", std::nullopt, "live"},
  };
  for (const auto& c : cases) {
    const ActiveConnection active = activate(c.saved_write_mode);
    auto inputs = active_env_inputs(c.person);
    // The result has two layers: an error when the inputs cannot be built, and an empty value when
    // no connection is active. Both are checked before the double dereference.
    ASSERT_TRUE(inputs) << c.what << ": " << inputs.error().message();
    ASSERT_TRUE(*inputs) << c.what;
    const SidecarEnvInputs& in = **inputs;
    EXPECT_EQ(in.host, " db.praxis.test ") << c.what;
    EXPECT_EQ(in.port, 5433) << c.what;
    EXPECT_EQ(in.database, " vireon ") << c.what;
    EXPECT_EQ(in.username, "praxis") << c.what;
    EXPECT_EQ(in.password, "pa'ss\"\nword") << c.what;
    EXPECT_EQ(in.ssl_mode, "require") << c.what;
    EXPECT_EQ(in.user_kuerzel, c.kuerzel) << c.what;
    EXPECT_EQ(in.client_id, c.client_id) << c.what;
    EXPECT_EQ(in.write_mode, c.write_mode) << c.what;
    (void)active;
  }
}

// Having no active connection is a normal state, so the outer result succeeds and the inner value
// is empty.
TEST_F(ActiveServices, NoActiveConnectionGivesNoInputs) {
  write_vireon_settings(Json::object());
  auto inputs = active_env_inputs(&nobody);
  ASSERT_TRUE(inputs);
  EXPECT_FALSE(*inputs);
  EXPECT_FALSE(active_connection_exists());
  EXPECT_EQ(active_target(), std::nullopt);
}

TEST_F(ActiveServices, InputsThatCannotBeBuiltAreAClearError) {
  activate("live", /*store_password=*/false);
  auto missing = active_env_inputs(&nobody);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::config("the password of the active practice connection is not in the "
                                              "keychain; test and activate the connection again"));
  // The other services still answer.
  EXPECT_TRUE(active_connection_exists());
  EXPECT_TRUE(active_target());
  EXPECT_TRUE(active_write_expectation());

  // The id is a valid UUID, but the port, database and other required fields are absent, so the
  // record cannot be read. The inputs then fail instead of coming back empty, while
  // active_connection_exists() answers false.
  write_vireon_settings(Json{{"active", Json{{"connection_id", uuid_v4()}, {"host", "h"}}}});
  auto unreadable = active_env_inputs(&nobody);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Config);
  EXPECT_FALSE(active_connection_exists());

  // This record is complete, but "legacy" is not a UUID, so key_for() has no keychain key to offer
  // for its password.
  write_vireon_settings(Json{{"active", active_record("legacy").to_json()}});
  auto bad_id = active_env_inputs(&nobody);
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().kind(), AppError::Kind::Config);
}

TEST_F(ActiveServices, AnUnreadableKeychainIsNamedAndLogged) {
  // Only reading fails; writing and removing report success, so the error can come from the
  // password lookup alone.
  class BrokenStore : public CredentialStore {
   public:
    Result<std::optional<std::string>, KeychainFailure> read(std::string_view) override {
      return fail(KeychainFailure{-1, "locked"});
    }
    Result<void, KeychainFailure> write(std::string_view, std::string_view) override { return {}; }
    Result<bool, KeychainFailure> remove(std::string_view) override { return true; }
  };
  activate("live");
  // Installed after activate(), which still needs a working store to save the password.
  install_credential_store(std::make_shared<BrokenStore>());
  corvella::test::LogCapture log;
  auto inputs = active_env_inputs(&nobody);
  ASSERT_FALSE(inputs);
  EXPECT_EQ(inputs.error().kind(), AppError::Kind::Config);
  EXPECT_NE(inputs.error().text().find("could not be read from the keychain"), std::string::npos);
  EXPECT_NE(log.text().find("[VIREON-CONNECTIONS] the active connection's password could not be read"),
            std::string::npos);
}

TEST_F(ActiveServices, TargetAndExpectation) {
  const ActiveConnection active = activate("live");
  EXPECT_EQ(active_target(), (WriteTarget{" db.praxis.test ", 5433, " vireon ", "praxis", " 100234 "}));
  EXPECT_EQ(active_write_expectation(), (WriteExpectation{"100234", "db.praxis.test", "vireon"}));
  EXPECT_EQ(to_json_text(active_write_expectation()->to_json()),
            R"({"kundennummer":"100234","host":"db.praxis.test","database":"vireon"})");
  EXPECT_TRUE(active_connection_exists());

  // The expectation needs a value left after trimming in each part: three blanks as Kundennummer
  // or one as database are enough to give none.
  ActiveConnection blank_number = active;
  blank_number.kundennummer = "   ";
  EXPECT_EQ(write_expectation(blank_number), std::nullopt);
  ActiveConnection blank_database = active;
  blank_database.database = " ";
  EXPECT_EQ(write_expectation(blank_database), std::nullopt);

  // The record stays readable but has no Kundennummer, so the target is refused as well and the
  // reason is logged. The capture starts before both calls.
  write_vireon_settings(Json{{"active", blank_number.to_json()}});
  corvella::test::LogCapture log;
  EXPECT_EQ(active_target(), std::nullopt);
  EXPECT_EQ(active_write_expectation(), std::nullopt);
  EXPECT_NE(log.text().find("[WRITE-TARGET] the active practice has a blank host, database or Kundennummer"),
            std::string::npos);

  // A blank database alone does not remove the target; only the expectation is withheld.
  write_vireon_settings(Json{{"active", blank_database.to_json()}});
  EXPECT_TRUE(active_target());
  EXPECT_EQ(active_write_expectation(), std::nullopt);
}

// Works on the inputs alone, without settings or keychain. An unset write mode is spelled out as
// undeclared rather than left out of the text.
TEST_F(ActiveServices, EffectiveSettingsText) {
  SidecarEnvInputs inputs;
  inputs.ssl_mode = "require";
  EXPECT_EQ(effective_settings_text(inputs), "transport require, write mode undeclared");
  inputs.write_mode = "offline";
  EXPECT_EQ(effective_settings_text(inputs), "transport require, write mode offline");
}

} // namespace
} // namespace corvella::connections
