// The practice system's recipes against the settings file: when they are offered, the values they are
// filled with, and the check recipe filled in and run against 127.0.0.1 through the commands.

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "config/app_config.hpp"
#include "local_actions/local_action_state.hpp"
#include "local_actions/vireon_recipes.hpp"
#include "services/services_support.hpp"
#include "support/event_recorder.hpp"

namespace corvella::local_actions {
namespace {

// Holds no state of its own: the tests talk to the recipes through the saved settings file.
class VireonRecipesTest : public services_test::ServicesTest {
 protected:
  // Builds on the defaults and replaces the whole vireon entry, so a test's earlier host or flags
  // do not carry over. A failed ASSERT leaves this helper but not the calling test.
  static void save_vireon(bool enabled, bool configured, Json settings) {
    AppConfig config = AppConfig::defaults();
    config.tools["vireon"] = ToolConfig{enabled, configured, std::move(settings)};
    ASSERT_TRUE(save_config(config));
  }
};

// Keeps the provider's order, so the comparisons below fix the order of the recipes too.
std::vector<std::string> ids_of(const RecipeProvider& provider) {
  std::vector<std::string> ids;
  for (const Recipe& recipe : provider.recipes()) ids.push_back(recipe.id);
  return ids;
}

// Both conditions are needed: Linux with a signer and macOS with an empty one each leave the check
// recipe alone.
TEST_F(VireonRecipesTest, TheInstallationIsOfferedOnlyOnMacOsWithAPinnedSigner) {
  EXPECT_EQ(ids_of(VireonRecipes(HostSystem::Linux, "ABCDE12345")), std::vector<std::string>{"vireon_client_check"});
  EXPECT_EQ(ids_of(VireonRecipes(HostSystem::MacOS, "")), std::vector<std::string>{"vireon_client_check"});
  EXPECT_EQ(ids_of(VireonRecipes(HostSystem::MacOS, "ABCDE12345")),
            (std::vector<std::string>{"vireon_client_check", "vireon_client_install"}));
  const auto shipped = vireon_recipes("ABCDE12345");
  EXPECT_FALSE(shipped[0].person_only);
  EXPECT_TRUE(shipped[1].person_only);
  // The address is still the variable $SERVER_IP in the recipe's script, while the signer is
  // already written into the signature requirement.
  EXPECT_NE(shipped[1].script.find("https://$SERVER_IP:8443/"), std::string::npos);
  EXPECT_NE(shipped[1].script.find("certificate leaf[subject.OU] = \"ABCDE12345\""), std::string::npos);
}

TEST_F(VireonRecipesTest, IsAvailableOnlyWhenEnabledAndConfigured) {
  // Built once, before the first save, and still expected to follow the later ones: the settings
  // have to be read at each question, not kept from construction.
  const VireonRecipes recipes(HostSystem::Linux);
  EXPECT_FALSE(recipes.is_available());
  save_vireon(true, false, Json{{"host", "10.0.0.1"}});
  EXPECT_FALSE(recipes.is_available());
  save_vireon(false, true, Json{{"host", "10.0.0.1"}});
  EXPECT_FALSE(recipes.is_available());
  // Values do not depend on the enabled flag: a configured but disabled connection is not offered,
  // yet its address still resolves.
  EXPECT_EQ(recipes.values_for("vireon_client_check").value(), (PlaceholderValues{{"server_ip", "10.0.0.1"}}));
  save_vireon(true, true, Json{{"host", "10.0.0.1"}});
  EXPECT_TRUE(recipes.is_available());
}

TEST_F(VireonRecipesTest, ValuesComeFromTheSettingsAndTheClock) {
  const VireonRecipes recipes(HostSystem::Linux);
  EXPECT_EQ(recipes.values_for("other").error(), AppError::validation("vireon has no recipe 'other'"));
  // A missing entry and an entry that is not configured give different messages, so the entry is
  // erased here before the unconfigured one is saved below.
  AppConfig without_vireon = AppConfig::defaults();
  without_vireon.tools.erase("vireon");
  ASSERT_TRUE(save_config(without_vireon));
  EXPECT_EQ(recipes.values_for("vireon_client_check").error(),
            AppError::config("No vireon connection is configured, so there is no server to install from. Configure it "
                             "in Settings → Connectors first."));
  save_vireon(true, false, Json{{"host", "10.0.0.1"}});
  EXPECT_EQ(
      recipes.values_for("vireon_client_check").error(),
      AppError::config("The vireon connection is not configured yet. Configure it in Settings → Connectors first."));

  const AppError no_address =
      AppError::config("The saved vireon connection has no server address. Re-save it in Settings → Connectors.");
  const AppError bad_address = AppError::config(
      "The saved vireon server address is not a host name or an IP address. Re-save it in Settings → Connectors.");
  // Blanks around a host are trimmed, so " praxis.example \t" gives "praxis.example". Blanks
  // alone, a number and a missing key count as no address, while "-f", "a;b" and 300 letters count
  // as a bad one.
  const std::vector<std::pair<Json, AppResult<PlaceholderValues>>> cases = {
      {Json{{"host", " praxis.example \t"}}, PlaceholderValues{{"server_ip", "praxis.example"}}},
      {Json{{"host", "fe80::1"}}, PlaceholderValues{{"server_ip", "fe80::1"}}},
      {Json{{"host", "   "}}, fail(no_address)},
      {Json{{"host", 5}}, fail(no_address)},
      {Json::object(), fail(no_address)},
      {Json{{"host", "-f"}}, fail(bad_address)},
      {Json{{"host", "a;b"}}, fail(bad_address)},
      {Json{{"host", std::string(300, 'a')}}, fail(bad_address)},
  };
  for (const auto& [settings, expected] : cases) {
    save_vireon(true, true, settings);
    const auto values = recipes.values_for("vireon_client_check");
    // Ends the test when one side has a value and the other an error, because the branches below
    // read both sides the same way.
    ASSERT_EQ(values.has_value(), expected.has_value()) << settings.dump();
    if (values) {
      EXPECT_EQ(*values, *expected);
    } else {
      EXPECT_EQ(values.error(), expected.error());
    }
  }

  save_vireon(true, true, Json{{"host", "10.0.0.1"}});
  const auto install = recipes.values_for("vireon_client_install").value();
  ASSERT_EQ(install.size(), 2u);
  const std::string& stamp = install.at("timestamp");
  // The clock sets the value, so the test checks its shape: eight characters, a dash, six more.
  // The length is asserted first because stamp[8] needs at least nine characters.
  ASSERT_EQ(stamp.size(), 15u);
  EXPECT_EQ(stamp[8], '-');
}

TEST_F(VireonRecipesTest, TheCheckRecipeFilledAndRunAgainst127001ThroughTheCommands) {
  save_vireon(true, true, Json{{"host", "127.0.0.1"}});
  // The commands get no provider passed in; they find the one installed here. Naming Linux keeps
  // the installation recipe out, so the list has one entry whatever system runs the test.
  local_action_state().providers.install({std::make_shared<VireonRecipes>(HostSystem::Linux)});
  const commands::CommandTable table = commands::application_command_table();
  corvella::test::EventRecorder events;
  // Runs a command's body straight from the table, with the recorder receiving its events. The
  // name has to be in the table, since the entry found is used at once.
  auto call = [&](std::string_view name, const Json& args) {
    commands::CommandContext context{std::string(name), "main", nullptr, &events};
    commands::ArgReader reader(name, args);
    return table.find(name)->body(context, reader);
  };

  auto list = call("list_local_action_recipes", Json::object());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["id"], "vireon_client_check");

  auto preview = call("preview_local_action", Json{{"recipeId", "vireon_client_check"}});
  ASSERT_TRUE(preview);
  const std::string script = (*preview)["script"].get<std::string>();
  // The "--" ends ping's options, so what follows is read as a host.
  EXPECT_NE(script.find("ping -c 10 -- \"127.0.0.1\""), std::string::npos);
  EXPECT_EQ(to_json_text((*preview)["resolved"]), R"({"server_ip":"127.0.0.1"})");

  auto outcome =
      call("run_local_action", Json{{"recipeId", "vireon_client_check"}, {"approvedFingerprint", fingerprint(script)}});
  // The streamed message is evaluated when the assertion fails, so error() is not touched on a
  // successful run.
  ASSERT_TRUE(outcome) << outcome.error().value.dump();
  EXPECT_EQ((*outcome)["exit_code"], 0);
  EXPECT_EQ((*outcome)["succeeded"], true);
  const std::string out = (*outcome)["stdout"].get<std::string>();
  EXPECT_TRUE(out.starts_with("vireon-Prüfung\nClient-Ordner: "));
  // The test expects a machine without the client; its absence is reported in the output while the
  // exit code stays 0.
  EXPECT_NE(out.find("vireon.app wurde nicht gefunden."), std::string::npos);
  EXPECT_NE(out.find("10 packets transmitted, 10 received"), std::string::npos);
  EXPECT_FALSE(events.payloads("local-action-line").empty());
  EXPECT_EQ(events.payloads("local-action-line")[0]["recipe_id"], "vireon_client_check");

  // The run is over by now, so this is a stop with nothing to stop: it succeeds and answers null.
  auto stop = call("stop_local_action", Json::object());
  ASSERT_TRUE(stop);
  EXPECT_TRUE(stop->is_null());
}

} // namespace
} // namespace corvella::local_actions
