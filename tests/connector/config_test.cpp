// Connector settings from the environment: defaults, fall-backs for bad values, the three modes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "settings/vireon_config.hpp"

namespace corvella::connector {
namespace {

// Sets environment variables, lets VireonConfig::from_env read them and compares the resulting
// fields. The fixture clears the variables in this list before and after each test, so neither the
// surrounding shell nor an earlier test can influence a case; a variable that a new test sets has
// to be listed here too. Since from_env reads the environment on each call, the table tests can
// overwrite one variable per case without a new fixture.
const char* const kVariables[] = {"VIREON_HOST",       "VIREON_PORT",         "VIREON_DATABASE",
                                  "VIREON_USERNAME",   "VIREON_PASSWORD",     "VIREON_SSLMODE",
                                  "VIREON_WRITE_MODE", "VIREON_USER_KUERZEL", "VIREON_CLIENT_ID"};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) ::unsetenv(name);
  }
  // Clearing again is enough, as unsetenv accepts names that are not set.
  void TearDown() override { SetUp(); }
};

TEST_F(ConfigTest, DefaultsWhenNothingIsSet) {
  const auto config = VireonConfig::from_env();
  EXPECT_EQ(config.host, "localhost");
  EXPECT_EQ(config.port, 5432);
  EXPECT_EQ(config.database, "vireon");
  EXPECT_EQ(config.username, "vireon");
  // The password is a plain string, so unset and empty look alike here, unlike the three optional
  // settings below.
  EXPECT_EQ(config.password, "");
  EXPECT_EQ(config.ssl_mode, SslMode::Prefer);
  EXPECT_FALSE(config.write_mode.has_value());
  EXPECT_FALSE(config.user_kuerzel.has_value());
  EXPECT_FALSE(config.client_id.has_value());
}

TEST_F(ConfigTest, EmptyHostStaysEmpty) {
  ::setenv("VIREON_HOST", "", 1);
  ::setenv("VIREON_DATABASE", " praxis ", 1);
  // A variable that is set but empty is not replaced by the default, and blanks around the
  // database name are kept, whereas the write mode is trimmed.
  const auto config = VireonConfig::from_env();
  EXPECT_EQ(config.host, "");
  EXPECT_EQ(config.database, " praxis ");
}

TEST_F(ConfigTest, PortValues) {
  // The whole text must be a number from 0 to 65535 with at most one leading plus: "+6543" gives
  // 6543, while 65536, a blank on either side or a number too long for 64 bits gives the default
  // 5432.
  const struct {
    const char* text;
    int port;
  } cases[] = {{"5433", 5433},
               {"+6543", 6543},
               {"0", 0},
               {"65535", 65535},
               {"65536", 5432},
               {" 5433", 5432},
               {"5433 ", 5432},
               {"-1", 5432},
               {"54a3", 5432},
               {"", 5432},
               {"+", 5432},
               {"++5", 5432},
               {"99999999999999999999", 5432}};
  for (const auto& c : cases) {
    ::setenv("VIREON_PORT", c.text, 1);
    EXPECT_EQ(VireonConfig::from_env().port, c.port) << "VIREON_PORT='" << c.text << "'";
  }
}

TEST_F(ConfigTest, SslModes) {
  // Case is ignored but blanks are not trimmed, so "Require" counts and " require" falls back to
  // Prefer. The libpq modes verify-full and allow are not among the three modes and fall back as
  // well.
  const struct {
    const char* text;
    SslMode mode;
  } cases[] = {{"disable", SslMode::Disable},    {"DISABLE", SslMode::Disable}, {"Require", SslMode::Require},
               {"require", SslMode::Require},    {"prefer", SslMode::Prefer},   {" require", SslMode::Prefer},
               {"verify-full", SslMode::Prefer}, {"allow", SslMode::Prefer},    {"", SslMode::Prefer}};
  for (const auto& c : cases) {
    ::setenv("VIREON_SSLMODE", c.text, 1);
    EXPECT_EQ(VireonConfig::from_env().ssl_mode, c.mode) << "VIREON_SSLMODE='" << c.text << "'";
  }
  EXPECT_EQ(ssl_mode_text(SslMode::Require), "require");
  EXPECT_EQ(ssl_mode_display(SslMode::Require), "Require");
}

TEST_F(ConfigTest, WriteModes) {
  // Here blanks are trimmed and case is ignored; an unknown word leaves the mode unset instead of
  // choosing one.
  const struct {
    const char* text;
    std::optional<WriteMode> mode;
  } cases[] = {{"live", WriteMode::Live},
               {"  LIVE ", WriteMode::Live},
               {"Offline", WriteMode::Offline},
               {"online", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) {
    ::setenv("VIREON_WRITE_MODE", c.text, 1);
    EXPECT_EQ(VireonConfig::from_env().write_mode, c.mode) << "VIREON_WRITE_MODE='" << c.text << "'";
  }
}

TEST_F(ConfigTest, ChangerValues) {
  // Outer blanks go, inner ones stay: "  Ab c " becomes "Ab c". Words for a null value count as
  // missing in whatever case, but only as the whole text, so "nulls" is kept.
  const struct {
    const char* text;
    std::optional<std::string> value;
  } cases[] = {{"ABC", "ABC"},        {"  Ab c ", "Ab c"},   {"(NULL)", std::nullopt}, {" Undefined ", std::nullopt},
               {"nil", std::nullopt}, {"NaN", std::nullopt}, {"<null>", std::nullopt}, {"None", std::nullopt},
               {"nulls", "nulls"},    {"   ", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    ::setenv("VIREON_USER_KUERZEL", c.text, 1);
    ::setenv("VIREON_CLIENT_ID", c.text, 1);
    const auto config = VireonConfig::from_env();
    EXPECT_EQ(config.user_kuerzel, c.value) << "'" << c.text << "'";
    EXPECT_EQ(config.client_id, c.value) << "'" << c.text << "'";
  }
}

TEST_F(ConfigTest, InvalidUtf8CountsAsMissing) {
  ::setenv("VIREON_HOST", "db\xff", 1);
  ::setenv("VIREON_SSLMODE", "disable\xff", 1);
  // The byte 0xff cannot occur in UTF-8. The value is dropped as a whole, not cut at the bad byte:
  // otherwise the mode would be Disable, not Prefer.
  const auto config = VireonConfig::from_env();
  EXPECT_EQ(config.host, "localhost");
  EXPECT_EQ(config.ssl_mode, SslMode::Prefer);
}

} // namespace
} // namespace corvella::connector
