// The information commands and the list records whose JSON shape is fixed for the front end.

#include <gtest/gtest.h>

#include "commands/info_commands.hpp"
#include "config/credentials.hpp"
#include "services_support.hpp"

namespace corvella::services_test {
namespace {

using InfoCommands = ServicesTest;

TEST_F(InfoCommands, ListSkillsAnswersTheFourSkillsWhateverTheState) {
  const std::string expected = R"([{"name":"import_error_handling","description":"What to do when imports fail"},)"
                               R"({"name":"schema_investigation","description":"How to explore unknown schema"},)"
                               R"({"name":"todo_linking_workflow","description":"Step-by-step ToDo linking"},)"
                               R"({"name":"autonomous_reasoning","description":"When to search vs query vs record"}])";
  auto first = run("list_skills");
  ASSERT_TRUE(first);
  EXPECT_EQ(to_json_text(first.value()), expected);
  // Signed in and with settings on disk: the same answer.
  ASSERT_TRUE(set_supabase_access_token(backend().issue_token("u", "u@example.test")));
  auto second = run("list_skills");
  ASSERT_TRUE(second);
  EXPECT_EQ(to_json_text(second.value()), expected);
}

TEST_F(InfoCommands, AppVersionIsTheProjectVersionOnEveryCall) {
  auto a = run("get_app_version");
  auto b = run("get_app_version");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a.value().is_string());
  EXPECT_EQ(a.value(), b.value());
  EXPECT_EQ(a.value(), CORVELLA_PROJECT_VERSION);
}

TEST(ConnectorInfoFrom, FlagsComeFromTheVireonEntry) {
  struct Case {
    const char* name;
    std::optional<ToolConfig> entry;
    bool credential;
    bool enabled;
    bool configured;
  };
  const std::vector<Case> cases{
      {"no entry", std::nullopt, true, false, false},
      {"enabled, not configured", ToolConfig{true, false, Json::object()}, false, true, false},
      {"both", ToolConfig{true, true, Json::object()}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config;
    if (c.entry) config.tools["vireon"] = *c.entry;
    config.tools["Vireon"] = ToolConfig{true, true, Json::object()}; // the key is case-sensitive
    const auto list = info::connector_info_from(config, c.credential);
    ASSERT_EQ(list.size(), 1u);
    OrderedJson expected = OrderedJson::object();
    expected["id"] = "vireon";
    expected["display_name"] = "vireon";
    expected["kind"] = "desktop";
    expected["description"] = "vireon PostgreSQL database \u2014 read-only SQL plus curated imports";
    expected["enabled"] = c.enabled;
    expected["configured"] = c.configured;
    expected["has_read_credential"] = c.credential;
    EXPECT_EQ(to_json_text(list[0].to_json()), to_json_text(expected));
  }
}

TEST(SummaryRecords, OptionalKeysAreLeftOutAndOrderIsFixed) {
  EXPECT_EQ(to_json_text(info::ChatSessionSummary{"s", "T", "2026", std::nullopt}.to_json()),
            R"({"id":"s","title":"T","updated_at":"2026"})");
  EXPECT_EQ(to_json_text(info::ChatSessionSummary{"s", "T", "2026", "p"}.to_json()),
            R"({"id":"s","title":"T","updated_at":"2026","preview":"p"})");
  EXPECT_EQ(
      to_json_text(
          info::KnowledgeDocumentSummary{"d", "T", "2026", std::vector<std::string>{"a"}, std::nullopt}.to_json()),
      R"({"id":"d","title":"T","updatedAt":"2026","tags":["a"]})");
  EXPECT_EQ(to_json_text(info::KnowledgeDocumentSummary{"d", "T", "2026", std::vector<std::string>{}, "p"}.to_json()),
            R"({"id":"d","title":"T","updatedAt":"2026","tags":[],"preview":"p"})");
  EXPECT_EQ(to_json_text(info::KnowledgeDocumentSummary{"d", "T", "2026", std::nullopt, std::nullopt}.to_json()),
            R"({"id":"d","title":"T","updatedAt":"2026"})");
  EXPECT_EQ(to_json_text(info::TitleUpdatedPayload{"s", "New"}.to_json()), R"({"session_id":"s","title":"New"})");
  EXPECT_EQ(to_json_text(record::write_value(std::vector<info::ChatSessionSummary>{})), "[]");
  EXPECT_EQ(to_json_text(record::write_value(std::vector<info::KnowledgeDocumentSummary>{})), "[]");
}

} // namespace
} // namespace corvella::services_test
