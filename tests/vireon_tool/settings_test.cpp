// get_vireon_config and configure_vireon on a settings file and keychain of the test's own: the
// defaults, the password rules, the members of other parts kept, and a failed save that changes nothing.

#include <gtest/gtest.h>

#include "commands/vireon_tool_commands.hpp"
#include "config/app_config.hpp"
#include "config/credentials.hpp"
#include "connections/connections_test_support.hpp"
#include "vireon/vireon_tool_settings.hpp"

namespace corvella::vireon {
namespace {

class VireonSettings : public connections::test::ConnectionsTest {
 protected:
  // The default "Require" is capitalised so that the tests can tell the word as it was typed from
  // the mode it is parsed into.
  static VireonSettingsRequest request(std::string password, std::string ssl_mode = "Require") {
    return {"db.praxis.test", 6543, "praxis", "arzt", std::move(password), std::move(ssl_mode)};
  }
  // An empty optional means that no password is stored. A failed read of the keychain would throw
  // at value() instead of looking like that.
  std::optional<std::string> password() const { return get_credential(kVireonPasswordAccount).value(); }

  VireonTool tool_;
};

TEST_F(VireonSettings, UnconfiguredShowsTheDefaults) {
  const Json defaults{{"host", "localhost"},    {"port", 5432},         {"database", "vireon"},
                      {"username", "postgres"}, {"ssl_mode", "prefer"}, {"has_password", false}};
  EXPECT_EQ(read_vireon_tool_settings().value(), defaults);
  // An entry with configured false shows the defaults too, whatever its settings hold.
  AppConfig config = AppConfig::defaults();
  // Enabled but not configured, with a host that must not show through.
  config.tools["vireon"] = ToolConfig{true, false, Json{{"host", "elsewhere"}}};
  ASSERT_TRUE(save_config(config));
  // has_password must stay false although a password is stored, because an unconfigured tool shows
  // the defaults and nothing else.
  ASSERT_TRUE(set_credential(kVireonPasswordAccount, "pw"));
  EXPECT_EQ(read_vireon_tool_settings().value(), defaults);
}

TEST_F(VireonSettings, ConfigureKeepsConnectionsAndActiveAndSetsTheTool) {
  // Each field of the request starts with another value, so one that was not overwritten would be
  // noticed. connections and active are not part of the request and must survive it.
  write_vireon_settings(Json{{"host", "old"},
                             {"port", 1},
                             {"database", "old"},
                             {"username", "old"},
                             {"ssl_mode", "disable"},
                             {"connections", Json::array({Json{{"id", "c1"}}})},
                             {"active", "c1"}});
  // Switched off first, so that the check below shows configuring turns the tool on again.
  AppConfig disabled = load_config().value();
  disabled.tools["vireon"].enabled = false;
  ASSERT_TRUE(save_config(disabled));

  ASSERT_TRUE(configure_vireon_tool(tool_, request("secret")));

  // Loaded again from the file, so the checks see what was saved and not what was held in memory.
  const AppConfig saved = load_config().value();
  const ToolConfig& entry = saved.tools.at("vireon");
  EXPECT_TRUE(entry.enabled);
  EXPECT_TRUE(entry.configured);
  // The comparison covers all members, so it also proves that the password is not in the settings
  // file. ssl_mode is saved as typed, not in the parsed form.
  EXPECT_EQ(entry.settings, (Json{{"host", "db.praxis.test"},
                                  {"port", 6543},
                                  {"database", "praxis"},
                                  {"username", "arzt"},
                                  {"ssl_mode", "Require"},
                                  {"connections", Json::array({Json{{"id", "c1"}}})},
                                  {"active", "c1"}}));
  EXPECT_EQ(password(), "secret");
  // The running tool takes over the new settings at once, here with the mode parsed and the
  // password filled in.
  EXPECT_EQ(tool_.config(), (VireonConfig{"db.praxis.test", 6543, "praxis", "arzt", "secret", SslMode::Require}));
  EXPECT_EQ(tool_.identity(), (ConnectionIdentity{"db.praxis.test", 6543, "praxis"}));

  Json shown = read_vireon_tool_settings().value();
  EXPECT_EQ(shown["ssl_mode"], "Require");
  EXPECT_EQ(shown["has_password"], true);
  EXPECT_EQ(shown["active"], "c1");
}

TEST_F(VireonSettings, AnEmptyPasswordKeepsTheStoredOneOrIsRefused) {
  // The refusal must come before anything is changed: the tool has no settings, the file still
  // gives the defaults and the keychain holds nothing.
  auto refused = configure_vireon_tool(tool_, request(""));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Validation);
  EXPECT_EQ(refused.error().message(), "Validation error: Passwort ist erforderlich");
  EXPECT_FALSE(tool_.config().has_value());
  EXPECT_EQ(load_config().value(), AppConfig::defaults());
  EXPECT_EQ(keychain_->size(), 0u);

  ASSERT_TRUE(set_credential(kVireonPasswordAccount, "kept"));
  // With a password already stored, an empty one means keep it, and the stored one also goes into
  // the tool's settings. The unknown word "verify-full" is accepted and becomes Prefer.
  ASSERT_TRUE(configure_vireon_tool(tool_, request("", "verify-full")));
  EXPECT_EQ(password(), "kept");
  EXPECT_EQ(tool_.config()->password, "kept");
  EXPECT_EQ(tool_.config()->ssl_mode, SslMode::Prefer);
  EXPECT_EQ(read_vireon_tool_settings().value()["has_password"], true);
}

TEST_F(VireonSettings, AFailedSaveLeavesTheOldPasswordAndTheTool) {
  ASSERT_TRUE(set_credential(kVireonPasswordAccount, "old"));
  // Text that is not JSON cannot be loaded, so the settings cannot be saved. The file must keep
  // this text rather than be replaced by defaults.
  write_config_text("{ not json");
  auto failed = configure_vireon_tool(tool_, request("new"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(password(), "old");
  EXPECT_FALSE(tool_.config().has_value());
  EXPECT_EQ(config_text(), "{ not json");

  // Without an earlier password the new one is removed again.
  ASSERT_TRUE(delete_credential(kVireonPasswordAccount));
  // The file is still unreadable, so this attempt fails in the same way, but now there is no older
  // password to go back to.
  ASSERT_FALSE(configure_vireon_tool(tool_, request("new")));
  EXPECT_EQ(password(), std::nullopt);
}

TEST_F(VireonSettings, SslModeWords) {
  // The case of the word does not matter, but spaces do: " require" is not recognised. Unknown
  // words become Prefer without an error.
  const std::vector<std::pair<std::string, SslMode>> cases = {
      {"disable", SslMode::Disable}, {"DISABLE", SslMode::Disable}, {"require", SslMode::Require},
      {"ReQuire", SslMode::Require}, {" require", SslMode::Prefer}, {"verify-full", SslMode::Prefer},
      {"", SslMode::Prefer},         {"prefer", SslMode::Prefer},
  };
  for (const auto& [word, mode] : cases) EXPECT_EQ(parse_ssl_mode(word), mode) << word;
}

TEST_F(VireonSettings, TheCommandsReadTheirArguments) {
  auto shared = std::make_shared<VireonTool>();
  // The commands get the tool through a function, and the shared pointer lets the test look at the
  // very tool they changed.
  const auto commands = commands::make_vireon_tool_commands([shared] { return shared; });
  const commands::CommandContext context{"configure_vireon", "main", nullptr, nullptr};
  // The argument is called sslMode, while the settings use ssl_mode.
  const Json args{{"host", "h"},     {"port", 5433},     {"database", "d"},
                  {"username", "u"}, {"password", "pw"}, {"sslMode", "disable"}};
  auto answer = commands.configure_vireon(context, commands::ArgReader("configure_vireon", args));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(shared->config()->ssl_mode, SslMode::Disable);

  Json bad_port = args;
  // 70000 is above 65535, the highest port. Forced into 16 bits it would become 4464, so it has to
  // be refused rather than converted.
  bad_port["port"] = 70000;
  EXPECT_FALSE(commands.configure_vireon(context, commands::ArgReader("configure_vireon", bad_port)));

  auto shown = commands.get_vireon_config(context, commands::ArgReader("get_vireon_config", Json::object()));
  ASSERT_TRUE(shown);
  // Read after the refused port, so the settings from the first call are still in place.
  EXPECT_EQ((*shown)["host"], "h");
  EXPECT_EQ((*shown)["has_password"], true);
}

} // namespace
} // namespace corvella::vireon
