#pragma once

// The lookups of the Vireon tool's guidance library: a knowledge topic by its key, a decision tree by
// its name or one of its two shorter names, and the catalogue of trees. Keys are compared after full
// Unicode lower-casing and nothing else: no trimming, no mapping of hyphens or blanks.
//
//   auto text = TRY(get_knowledge("Terminart"));          // the terminart topic
//   auto tree = TRY(get_decision_tree("todo"));           // todo_linking_workflow
//
// An unknown key is a Validation error whose message quotes the key as the caller wrote it and lists
// what is available.

#include <string>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"

namespace corvella::discoveries {

struct DecisionTreeEntry {
  std::string name;
  std::string description;
  bool operator==(const DecisionTreeEntry&) const = default;
};

AppResult<std::string> get_knowledge(std::string_view topic);
AppResult<std::string> get_decision_tree(std::string_view name);
// The four trees in catalogue order.
std::vector<DecisionTreeEntry> list_decision_trees();

// The texts of the four trees (decision_trees.cpp).
namespace tree_texts {
extern const std::string_view kImportErrorHandling;
extern const std::string_view kSchemaInvestigation;
extern const std::string_view kTodoLinkingWorkflow;
extern const std::string_view kAutonomousReasoning;
} // namespace tree_texts

} // namespace corvella::discoveries
