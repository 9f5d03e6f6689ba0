/*
 * Answers two kinds of lookup from fixed texts. A topic goes through guidance_topic, a tree
 * through the table behind trees(), which also feeds the list of trees. Both lower-case the
 * caller's key first and compare it whole. A hit returns a copy of the text; a miss puts the key
 * into the message as it was given.
 */
#include "discoveries/guidance_lookup.hpp"

#include <array>

#include <fmt/format.h>

#include "discoveries/guidance_topics.hpp"
#include "util/letter_case.hpp"

namespace corvella::discoveries {

namespace {

struct TreeEntry {
  // The name and both aliases must be written in lower case, because only the caller's key is
  // lower-cased before the comparison.
  std::string_view name;
  std::array<std::string_view, 2> aliases;
  std::string_view description;
  std::string_view text;
};

// Built on first use: the texts are constants of another translation unit.
const std::array<TreeEntry, 4>& trees() {
  static const std::array<TreeEntry, 4> catalogue = {{
      {"import_error_handling",
       {"import_error", "import"},
       "What to do when imports fail",
       tree_texts::kImportErrorHandling},
      {"schema_investigation",
       {"investigation", "schema"},
       "How to explore unknown schema",
       tree_texts::kSchemaInvestigation},
      {"todo_linking_workflow",
       {"todo_linking", "todo"},
       "Step-by-step ToDo linking",
       tree_texts::kTodoLinkingWorkflow},
      {"autonomous_reasoning",
       {"autonomous", "reasoning"},
       "When to search vs query vs record",
       tree_texts::kAutonomousReasoning},
  }};
  return catalogue;
}

} // namespace

AppResult<std::string> get_knowledge(std::string_view topic) {
  if (const auto text = guidance_topic(to_lower_unicode(topic))) return std::string(*text);
  // The keys in this message are typed by hand, not taken from the catalogue, so a new topic must
  // be added here too.
  return fail(AppError::validation(
      fmt::format("Unknown knowledge topic: '{}'. Available: terminart, ressource, todo, todovorlage, karteieintrag, "
                  "patient, dossiereintrag, color, sql, safe_execution, workflow, audit, investigation",
                  topic)));
}

AppResult<std::string> get_decision_tree(std::string_view name) {
  const std::string key = to_lower_unicode(name);
  // The first match in catalogue order wins, so an alias used twice would reach only the earlier
  // tree.
  for (const auto& tree : trees()) {
    if (key == tree.name || key == tree.aliases[0] || key == tree.aliases[1]) return std::string(tree.text);
  }
  return fail(AppError::validation(fmt::format(
      "Unknown decision tree: '{}'. Available: import_error_handling, schema_investigation, todo_linking_workflow, "
      "autonomous_reasoning",
      name)));
}

std::vector<DecisionTreeEntry> list_decision_trees() {
  std::vector<DecisionTreeEntry> out;
  for (const auto& tree : trees()) out.push_back({std::string(tree.name), std::string(tree.description)});
  return out;
}

} // namespace corvella::discoveries
