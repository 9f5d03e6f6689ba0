// The connector's environment, its client id, where its executable is, and the tool entry's flags.

#include <gtest/gtest.h>

#include <fstream>

#include "config/app_config.hpp"
#include "connections/launch_settings.hpp"
#include "connections_test_support.hpp"

namespace corvella::connections {
namespace {

// The password holds both kinds of quote and a line break, so a comparison with the result shows
// whether build_env escapes or cuts anything. The three optional values start absent and each test
// fills in what it needs.
SidecarEnvInputs inputs() {
  return SidecarEnvInputs{"db.praxis.test", 5432,         "vireon",     "praxis",    "pa'ss\"\nword",
                          "require",        std::nullopt, std::nullopt, std::nullopt};
}

TEST(BuildEnv, SixFixedVariablesThenTheGivenOptionalOnes) {
  auto given = inputs();
  given.user_kuerzel = "  ab  ";
  given.write_mode = "live";
  const LaunchEnvironment env = build_env(given);
  const std::vector<EnvVariable> expected = {
      {"VIREON_HOST", "db.praxis.test"},    {"VIREON_PORT", "5432"},
      {"VIREON_DATABASE", "vireon"},        {"VIREON_USERNAME", "praxis"},
      {"VIREON_PASSWORD", "pa'ss\"\nword"}, {"VIREON_SSLMODE", "require"},
      {"VIREON_USER_KUERZEL", "ab"},        {"VIREON_WRITE_MODE", "live"},
  };
  EXPECT_EQ(env.set, expected);
  // An optional value that was not given must be listed for removal, not just missing from the set
  // list; otherwise the child could inherit it from the parent's environment.
  EXPECT_EQ(env.removed, std::vector<std::string>{"VIREON_CLIENT_ID"});
}

TEST(BuildEnv, BlankOptionalValuesAreRemovedAndEmptyFixedOnesKept) {
  auto given = inputs();
  given.host = "";
  given.port = 0;
  given.password = "";
  given.user_kuerzel = "   ";
  // A no-break space on its own counts as blank too, so the trimming has to cover more than ASCII
  // whitespace.
  given.client_id = "\u00a0";
  const LaunchEnvironment env = build_env(given);
  // Asserted rather than expected, because the lines below index into the list and rely on the
  // fixed order of the variables.
  ASSERT_EQ(env.set.size(), 6u);
  EXPECT_EQ(env.set[0], (EnvVariable{"VIREON_HOST", ""}));
  EXPECT_EQ(env.set[1], (EnvVariable{"VIREON_PORT", "0"}));
  EXPECT_EQ(env.set[4], (EnvVariable{"VIREON_PASSWORD", ""}));
  EXPECT_EQ(env.removed, (std::vector<std::string>{"VIREON_USER_KUERZEL", "VIREON_CLIENT_ID", "VIREON_WRITE_MODE"}));
}

TEST(BuildEnv, TheChildDoesNotInheritAnOptionalVariableLeftOut) {
  // The parent carries one variable to keep, one to overwrite (VIREON_HOST), one optional to
  // replace (VIREON_CLIENT_ID) and one optional that must disappear (VIREON_WRITE_MODE).
  const std::vector<EnvVariable> parent = {
      {"PATH", "/usr/bin"}, {"VIREON_WRITE_MODE", "live"}, {"VIREON_HOST", "old"}, {"VIREON_CLIENT_ID", "x"}};
  auto given = inputs();
  given.client_id = "corvella/0.2.14/a@b.c";
  const auto child = build_env(given).applied_to(parent);
  auto value_of = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& v : child)
      if (v.name == name) return v.value;
    return std::nullopt;
  };
  EXPECT_EQ(value_of("PATH"), "/usr/bin");
  EXPECT_EQ(value_of("VIREON_HOST"), "db.praxis.test");
  EXPECT_EQ(value_of("VIREON_CLIENT_ID"), "corvella/0.2.14/a@b.c");
  EXPECT_EQ(value_of("VIREON_WRITE_MODE"), std::nullopt);
  EXPECT_EQ(value_of("VIREON_USER_KUERZEL"), std::nullopt);
  // PATH plus seven connector variables: the six fixed ones and the client id. The count also
  // catches a duplicate, such as the old VIREON_HOST left behind the new one, which value_of would
  // miss because it returns the first match.
  EXPECT_EQ(child.size(), 1u + 7u);
}

TEST(ComposeClientId, Table) {
  // A name gives no id when it is blank or has the form "text - [text]". Both parts of that form
  // are needed: "Praxis - 7]" lacks the opening bracket and "[x] - [y" lacks the closing one at
  // the end, so both are used as they are.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" anna ", "corvella/0.2.14/anna"},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"Praxis - [7]", std::nullopt},
      {"Praxis - 7]", "corvella/0.2.14/Praxis - 7]"},
      {"[x] - [y", "corvella/0.2.14/[x] - [y"},
  };
  for (const auto& [second, expected] : cases) EXPECT_EQ(compose_client_id("0.2.14", second), expected) << second;
  EXPECT_EQ(compose_client_id(" ", "anna"), std::nullopt);
  // The expected ids above spell out the version, so a version bump has to change this line; the
  // other cases pass their version in.
  EXPECT_EQ(program_version(), "0.2.14");
}

class SidecarBinary : public connections::test::ConnectionsTest {};

TEST_F(SidecarBinary, LookupTable) {
  const auto dir = data_dir_ / "app";
  std::filesystem::create_directories(dir);
  const auto program = dir / "corvella";
  // An ordinary text file without the execute bit is enough here: the lookup tests for presence,
  // not for whether the file can run. The temporary stream closes at the end of the statement.
  std::ofstream(dir / "corvella-vireon-mcp") << "#!/bin/sh\n";
  const auto elsewhere = data_dir_ / "other";
  std::filesystem::create_directories(elsewhere);

  // Override set: used when something is there (a directory too), never falling back when not.
  EXPECT_EQ(*resolve_sidecar_binary(BinaryLookup{elsewhere.string(), program, ""}), elsewhere);
  // A valid connector lies beside the program in this case, so the error proves that a set
  // override is final.
  auto missing = resolve_sidecar_binary(BinaryLookup{(elsewhere / "nope").string(), program, ""});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            AppError::config("VIREON_MCP_BIN points at a missing file: " + (elsewhere / "nope").string()));
  // An empty override still counts as set: it fails with an empty path in the message instead of
  // falling through to the program's folder.
  auto empty = resolve_sidecar_binary(BinaryLookup{"", program, ""});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), AppError::config("VIREON_MCP_BIN points at a missing file: "));

  // No override: beside the program.
  EXPECT_EQ(*resolve_sidecar_binary(BinaryLookup{std::nullopt, program, ""}), dir / "corvella-vireon-mcp");
  auto absent = resolve_sidecar_binary(BinaryLookup{std::nullopt, elsewhere / "corvella", ""});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(),
            AppError::config("vireon sidecar binary not found (looked for 'corvella-vireon-mcp' beside the app, and "
                             "$VIREON_MCP_BIN was unset). In dev, set VIREON_MCP_BIN to the built binary."));
  // The third field is the reason why the program's own path is unknown; it ends up in the message
  // only when no override is given and the path is absent.
  auto unknown = resolve_sidecar_binary(BinaryLookup{std::nullopt, std::nullopt, "No such file or directory"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), AppError::config("cannot locate current executable: No such file or directory"));
  // A bare file name has an empty parent path, so there is no folder to search.
  auto bare = resolve_sidecar_binary(BinaryLookup{std::nullopt, std::filesystem::path("corvella"), ""});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), AppError::config("executable has no parent directory"));
}

TEST_F(SidecarBinary, ModificationTimeFollowsTheFileTheOverrideNames) {
  const auto file = data_dir_ / "connector";
  std::ofstream(file) << "x";
  ::setenv("VIREON_MCP_BIN", file.c_str(), 1);
  const auto first = current_binary_mtime();
  ASSERT_TRUE(first);
  EXPECT_EQ(current_binary_mtime(), first);
  // The time is moved explicitly instead of rewriting the file, so the test needs no sleep and
  // does not depend on how finely the file system records times.
  std::filesystem::last_write_time(file, *first + std::chrono::seconds(5));
  EXPECT_GT(*current_binary_mtime(), *first);
  std::filesystem::remove(file);
  // A missing file yields no value rather than an error.
  EXPECT_EQ(current_binary_mtime(), std::nullopt);
  ::unsetenv("VIREON_MCP_BIN");
}

class ToolFlags : public connections::test::ConnectionsTest {};

TEST_F(ToolFlags, ReadersAndTheChangeTable) {
  write_config_text(R"({"default_model":"","models":{},"tools":{}})");
  EXPECT_FALSE(vireon_is_configured());
  EXPECT_FALSE(vireon_is_enabled_and_configured());

  // An absent flag means "leave as it is". With no entry in the file yet, one is created with
  // configured false and an empty settings object, so enabling alone does not make the tool
  // usable.
  ASSERT_TRUE(set_vireon_tool_flags({.enabled = true, .configured = std::nullopt}));
  EXPECT_FALSE(vireon_is_enabled_and_configured());
  auto config = load_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->tools.at("vireon"), (ToolConfig{true, false, Json::object()}));
  EXPECT_FALSE(vireon_is_configured());

  // This replaces the entry with both flags true and real settings, so the changes below can show
  // that each flag moves on its own and the settings survive.
  write_vireon_settings(Json{{"host", "h"}, {"connections", Json::array()}});
  ASSERT_TRUE(set_vireon_tool_flags({.enabled = false, .configured = std::nullopt}));
  EXPECT_TRUE(vireon_is_configured());
  EXPECT_FALSE(vireon_is_enabled_and_configured());
  ASSERT_TRUE(set_vireon_tool_flags({.enabled = true, .configured = std::nullopt}));
  EXPECT_TRUE(vireon_is_enabled_and_configured());
  // Clearing configured does not clear the settings: the host and the connection list are still
  // there afterwards.
  ASSERT_TRUE(set_vireon_tool_flags({.enabled = false, .configured = false}));
  EXPECT_FALSE(vireon_is_configured());
  EXPECT_EQ(stored_settings(), (Json{{"host", "h"}, {"connections", Json::array()}}));

  // With a file that does not parse, the reader answers false and the setter fails without
  // writing. Starting again from defaults would destroy whatever the user had in the file.
  write_config_text("{ not json");
  EXPECT_FALSE(vireon_is_configured());
  EXPECT_FALSE(set_vireon_tool_flags({.enabled = true, .configured = true}));
  EXPECT_EQ(config_text(), "{ not json");
}

} // namespace
} // namespace corvella::connections
