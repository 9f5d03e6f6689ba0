// The Vireon tool's definitions: the names and their order with and without write access, the
// connection note once at the end of every description, and no wording that lets the model commit.

#include <gtest/gtest.h>

#include "vireon/vireon_tool.hpp"

namespace corvella::vireon {
namespace {

// Keeps the order of the definitions, so comparing the result with a list checks order as well as
// membership.
std::vector<std::string> names_of(const std::vector<ToolDefinition>& definitions) {
  std::vector<std::string> out;
  for (const auto& d : definitions) out.push_back(d.name);
  return out;
}

// Resumes one character after the start of each match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The full list of 19 names in the order they are expected. A new, renamed or moved definition has
// to be entered here, and in kReadOnly as well if it is offered without write access.
const std::vector<std::string> kAll = {"vireon_test_connection",    "vireon_query",
                                       "vireon_import_terminarten", "vireon_import_ressourcen",
                                       "vireon_import_todo_links",  "vireon_import_todovorlagen",
                                       "vireon_get_knowledge",      "vireon_invalidate_cache",
                                       "vireon_forms_plan",         "vireon_forms_import",
                                       "vireon_forms_read",         "vireon_record_discovery",
                                       "vireon_list_discoveries",   "vireon_validate_schema",
                                       "vireon_discover_schema",    "vireon_search_patterns",
                                       "vireon_get_decision_tree",  "vireon_search_discoveries",
                                       "vireon_get_related"};

// The 13 names left without write access, in the same relative order as in kAll. The six that drop
// out are the four vireon_import_ tools, vireon_invalidate_cache and vireon_forms_import.
const std::vector<std::string> kReadOnly = {"vireon_test_connection",   "vireon_query",
                                            "vireon_get_knowledge",     "vireon_forms_plan",
                                            "vireon_forms_read",        "vireon_record_discovery",
                                            "vireon_list_discoveries",  "vireon_validate_schema",
                                            "vireon_discover_schema",   "vireon_search_patterns",
                                            "vireon_get_decision_tree", "vireon_search_discoveries",
                                            "vireon_get_related"};

// A fresh tool starts without write access. Switching it on and off again must lead back to the
// short list, so the definitions have to follow the current setting and not an earlier call.
TEST(VireonDefinitions, NamesInOrderWithAndWithoutWriteAccess) {
  VireonTool tool;
  EXPECT_EQ(names_of(tool.get_definitions()), kReadOnly);
  tool.set_write_access(true);
  EXPECT_EQ(names_of(tool.get_definitions()), kAll);
  tool.set_write_access(false);
  EXPECT_EQ(names_of(tool.get_definitions()), kReadOnly);
}

TEST(VireonDefinitions, WithoutAnIdentityTheDescriptionsCarryNoNote) {
  VireonTool tool;
  tool.set_write_access(true);
  const auto definitions = tool.get_definitions();
  // Compares the whole description, so any text appended without a configuration would fail here,
  // not just the note's opening words.
  EXPECT_EQ(definitions[0].description, "Test database connectivity. Returns server version on success.");
  for (const auto& d : definitions) EXPECT_EQ(d.description.find("[Connection:"), std::string::npos) << d.name;
}

// Counting the opening words and comparing the tail are both needed: the count catches a repeated
// note, and the tail comparison catches one that is altered or followed by other text.
TEST(VireonDefinitions, TheConnectionNoteEndsEveryDescriptionExactlyOnce) {
  VireonTool tool;
  tool.set_write_access(true);
  // Filled by position. The first three values, host, port and database, reappear in the note;
  // "praxis" and "pw" do not occur in the expected text.
  tool.set_config(VireonConfig{"10.0.0.5", 5432, "vireon", "praxis", "pw", SslMode::Require});
  const std::string note =
      " [Connection: host 10.0.0.5, port 5432, database vireon. This is the connection this tool uses, and the "
      "authoritative answer to \"which server / IP / database?\" \u2014 report it directly. Never infer the host "
      "from query results, and never answer \"localhost\": the database cannot report its own address "
      "(inet_server_addr() returns NULL here).]";
  // Two calls in a row: the second does not carry the note twice.
  tool.get_definitions();
  const auto definitions = tool.get_definitions();
  // Write access is on, so this is the size of kAll. Without the check, an empty list would pass
  // the loop below unnoticed.
  ASSERT_EQ(definitions.size(), 19u);
  for (const auto& d : definitions) {
    EXPECT_EQ(count_of(d.description, "[Connection:"), 1u) << d.name;
    // Must come before the subtraction below: sizes are unsigned, so a description shorter than
    // the note would wrap to a huge position and substr would throw.
    ASSERT_GE(d.description.size(), note.size());
    EXPECT_EQ(d.description.substr(d.description.size() - note.size()), note) << d.name;
  }
}

// With no database name the note keeps its fixed wording and simply has nothing between "database
// " and the full stop. Write access stays off, so this also covers the note on the shorter list.
TEST(VireonDefinitions, AnEmptyDatabaseNameStillGivesANote) {
  VireonTool tool;
  tool.set_config(VireonConfig{"db", 6543, "", "u", "", SslMode::Prefer});
  for (const auto& d : tool.get_definitions()) {
    EXPECT_NE(d.description.find(" [Connection: host db, port 6543, database . This is the connection"),
              std::string::npos)
        << d.name;
  }
}

TEST(VireonDefinitions, NoDefinitionTellsTheModelItCanCommitItself) {
  VireonTool tool;
  // Brings in the import definitions, which are absent without write access and so would otherwise
  // go unchecked.
  tool.set_write_access(true);
  for (const auto& d : tool.get_definitions()) {
    // Joins the description with the schema as JSON text, so a phrase is found in either one,
    // including property names and their descriptions.
    const std::string text = d.description + to_json_text(d.input_schema);
    EXPECT_EQ(text.find("dry_run=false"), std::string::npos) << d.name;
    EXPECT_EQ(text.find("=COMMIT"), std::string::npos) << d.name;
    EXPECT_EQ(text.find("real import)"), std::string::npos) << d.name;
    // The quotes are part of the search: they match a property name or string value in the schema,
    // while the bare word in running prose is still allowed.
    EXPECT_EQ(text.find("\"commit\""), std::string::npos) << d.name;
    EXPECT_EQ(text.find("\"expect\""), std::string::npos) << d.name;
  }
}

TEST(VireonDefinitions, EverySchemaIsAnObjectWithPropertiesAndRequired) {
  VireonTool tool;
  tool.set_write_access(true);
  for (const auto& d : tool.get_definitions()) {
    const Json& schema = d.input_schema;
    // Exactly type, properties and required: a further top-level key in any schema fails here.
    ASSERT_EQ(schema.size(), 3u) << d.name;
    EXPECT_EQ(schema["type"], "object") << d.name;
    EXPECT_TRUE(schema["properties"].is_object()) << d.name;
    EXPECT_TRUE(schema["required"].is_array()) << d.name;
    // A required name without a matching property would ask for an argument the schema never
    // describes. An empty required list passes.
    for (const auto& required : schema["required"]) EXPECT_TRUE(schema["properties"].contains(required)) << d.name;
  }
}

TEST(VireonDefinitions, RequiredArgumentsAndChoices) {
  VireonTool tool;
  tool.set_write_access(true);
  std::map<std::string, Json> by_name;
  // Indexed by name so the cases below do not depend on list order. Looking up an absent name
  // yields a null value, which fails the comparison with an array.
  for (const auto& d : tool.get_definitions()) by_name[d.name] = d.input_schema;
  // JSON arrays compare element by element, so the order of the required names is pinned too. An
  // empty array means that no argument is required.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"vireon_test_connection", Json::array()},
      {"vireon_query", Json::array({"sql"})},
      {"vireon_import_terminarten", Json::array({"terminarten", "dry_run"})},
      {"vireon_import_todovorlagen", Json::array({"vorlagen", "dry_run"})},
      {"vireon_forms_plan", Json::array()},
      {"vireon_forms_import", Json::array()},
      {"vireon_record_discovery", Json::array({"category", "discovery"})},
      {"vireon_get_related", Json::array({"id"})},
  };
  for (const auto& [name, required] : cases) EXPECT_EQ(by_name[name]["required"], required) << name;
  // Pins only the number of topics, so adding or removing one means changing this figure, while
  // renaming one does not.
  EXPECT_EQ(by_name["vireon_get_knowledge"]["properties"]["topic"]["enum"].size(), 13u);
  EXPECT_EQ(by_name["vireon_search_patterns"]["properties"]["pattern_type"]["enum"],
            Json::array({"operation", "constraint", "convention", "correction"}));
  // Goes one level deeper: these are the keys required of each element in the terminarten list,
  // separate from the tool's own required arguments above.
  EXPECT_EQ(by_name["vireon_import_terminarten"]["properties"]["terminarten"]["items"]["required"],
            Json::array({"kuerzel", "bezeichnung", "dauer", "farbe"}));
}

} // namespace
} // namespace corvella::vireon
