// The lookups of the guidance library: lower-cased exact keys, the trees' shorter names, and the
// not-found texts that quote the key as given.

#include <gtest/gtest.h>

#include "discoveries/guidance_lookup.hpp"

namespace corvella::discoveries {
namespace {

// The expected end of the message for an unknown topic. The order of the names is part of the
// text, so a topic added or moved in the library has to be changed here too.
const std::string kTopics =
    "Available: terminart, ressource, todo, todovorlage, karteieintrag, patient, dossiereintrag, color, sql, "
    "safe_execution, workflow, audit, investigation";
// The same for the trees. Only the four full names are listed, although the shorter names are
// accepted as well.
const std::string kTrees =
    "Available: import_error_handling, schema_investigation, todo_linking_workflow, autonomous_reasoning";

TEST(GuidanceLookup, TopicsByTheirLowerCasedKey) {
  // The whole key is lower-cased before the comparison, so "SAFE_EXECUTION" finds safe_execution.
  const std::vector<std::pair<std::string, std::string>> found = {
      {"terminart", "# Terminart Table Schema"},
      {"TERMINART", "# Terminart Table Schema"},
      {"Terminart", "# Terminart Table Schema"},
      {"investigation", "# Database Investigation Queries"},
      {"todo", "# ToDo Schema"},
      {"SAFE_EXECUTION", "# Safe Execution Pattern"},
  };
  for (const auto& [key, first_line] : found) {
    auto text = get_knowledge(key);
    ASSERT_TRUE(text) << key;
    // The line break makes the title the complete first line; a longer title with the same
    // beginning would not pass.
    EXPECT_TRUE(text->starts_with(first_line + "\n")) << key;
  }
  // Only the case is evened out: a leading space is not trimmed and a hyphen does not stand for an
  // underscore. "schema" is a shorter name of a tree, but no topic.
  for (const std::string key : {" terminart", "safe-execution", "schema", "", "Unbekannt"}) {
    auto text = get_knowledge(key);
    ASSERT_FALSE(text) << key;
    EXPECT_EQ(text.error().kind(), AppError::Kind::Validation);
    // The key is quoted as it was given, so "Unbekannt" keeps its capital letter although the
    // search used the lower-cased form.
    EXPECT_EQ(text.error().message(), "Validation error: Unknown knowledge topic: '" + key + "'. " + kTopics);
  }
}

TEST(GuidanceLookup, TreesByNameOrShorterName) {
  const std::vector<std::pair<std::string, std::string>> found = {
      {"import_error_handling", "# Import Error Handling"},
      {"import_error", "# Import Error Handling"},
      {"IMPORT", "# Import Error Handling"},
      {"schema_investigation", "# Schema Investigation"},
      {"investigation", "# Schema Investigation"},
      {"Schema", "# Schema Investigation"},
      {"todo_linking_workflow", "# ToDo Linking Workflow"},
      {"todo_linking", "# ToDo Linking Workflow"},
      {"todo", "# ToDo Linking Workflow"},
      {"autonomous_reasoning", "# Autonomous Reasoning"},
      {"Autonomous", "# Autonomous Reasoning"},
      {"reasoning", "# Autonomous Reasoning"},
  };
  for (const auto& [name, first_line] : found) {
    auto text = get_decision_tree(name);
    ASSERT_TRUE(text) << name;
    EXPECT_TRUE(text->starts_with(first_line + "\n")) << name;
    // All trees end with the same closing lines, so a new date in the texts needs the same change
    // here.
    EXPECT_TRUE(text->ends_with("---\n\n**Last Updated**: 2026-03-11\n")) << name;
  }
  for (const std::string name : {"import_errors", "todo_link", "", "IMPORT.md"}) {
    auto text = get_decision_tree(name);
    ASSERT_FALSE(text) << name;
    EXPECT_EQ(text.error().kind(), AppError::Kind::Validation);
    EXPECT_EQ(text.error().message(), "Validation error: Unknown decision tree: '" + name + "'. " + kTrees);
  }
}

TEST(GuidanceLookup, TheTreesInCatalogueOrder) {
  const std::vector<DecisionTreeEntry> expected = {
      {"import_error_handling", "What to do when imports fail"},
      {"schema_investigation", "How to explore unknown schema"},
      {"todo_linking_workflow", "Step-by-step ToDo linking"},
      {"autonomous_reasoning", "When to search vs query vs record"},
  };
  // Vectors are compared element by element, so the order counts; it is the same order as in
  // kTrees.
  EXPECT_EQ(list_decision_trees(), expected);
}

} // namespace
} // namespace corvella::discoveries
