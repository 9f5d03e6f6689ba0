#pragma once

// The knowledge topics of the Vireon tool's guidance library: fixed Markdown texts compiled into the
// program that teach the chat model the practice database's tables and the safe way to work on it.
// The Vireon tool's lookup (lower-casing, the unknown-topic message) reads them from here.
//
//   for (const auto& topic : guidance_topics()) ...        // the 13 topics in catalogue order
//   auto text = guidance_topic("terminart");                // exact key, no normalising

#include <optional>
#include <span>
#include <string_view>

namespace corvella::discoveries {

struct GuidanceTopic {
  std::string_view key;
  std::string_view text;
};

// terminart, ressource, todo, todovorlage, karteieintrag, patient, dossiereintrag, color, sql,
// safe_execution, workflow, audit, investigation.
std::span<const GuidanceTopic> guidance_topics();

// The text of the topic with exactly this key.
std::optional<std::string_view> guidance_topic(std::string_view key);

// The texts themselves, one per topic (topics_practice_tables.cpp, topics_safe_work.cpp).
namespace topic_texts {
extern const std::string_view kTerminart;
extern const std::string_view kRessource;
extern const std::string_view kTodo;
extern const std::string_view kTodovorlage;
extern const std::string_view kKarteieintrag;
extern const std::string_view kPatient;
extern const std::string_view kDossiereintrag;
extern const std::string_view kColor;
extern const std::string_view kSql;
extern const std::string_view kSafeExecution;
extern const std::string_view kWorkflow;
extern const std::string_view kAudit;
extern const std::string_view kInvestigation;
} // namespace topic_texts

} // namespace corvella::discoveries
