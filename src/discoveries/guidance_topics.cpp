/*
 * Holds the one table that joins topic keys to their texts. Both functions read it through
 * catalogue(), the span for going through all topics and the scan for a single key. The table is a
 * function-local static, so spans and views into it stay valid after the call.
 */
#include "discoveries/guidance_topics.hpp"

#include <array>

namespace corvella::discoveries {

namespace {

// Built on first use: the texts are constants of other translation units.
const std::array<GuidanceTopic, 13>& catalogue() {
  // The size is fixed at 13: a shorter list still compiles and leaves blank entries at the end.
  static const std::array<GuidanceTopic, 13> topics = {{
      {"terminart", topic_texts::kTerminart},
      {"ressource", topic_texts::kRessource},
      {"todo", topic_texts::kTodo},
      {"todovorlage", topic_texts::kTodovorlage},
      {"karteieintrag", topic_texts::kKarteieintrag},
      {"patient", topic_texts::kPatient},
      {"dossiereintrag", topic_texts::kDossiereintrag},
      {"color", topic_texts::kColor},
      {"sql", topic_texts::kSql},
      {"safe_execution", topic_texts::kSafeExecution},
      {"workflow", topic_texts::kWorkflow},
      {"audit", topic_texts::kAudit},
      {"investigation", topic_texts::kInvestigation},
  }};
  return topics;
}

} // namespace

std::span<const GuidanceTopic> guidance_topics() {
  return catalogue();
}

std::optional<std::string_view> guidance_topic(std::string_view key) {
  for (const auto& topic : catalogue())
    if (topic.key == key) return topic.text;
  return std::nullopt;
}

} // namespace corvella::discoveries
