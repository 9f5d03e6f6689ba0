#pragma once

// The command bodies of the knowledge realtime feed: subscribe for one organisation and unsubscribe.
// The feed's events go to the sink of the call that subscribed.

#include <memory>

#include "commands/command.hpp"
#include "knowledge/knowledge_feed.hpp"

namespace corvella::commands {

struct KnowledgeRealtimeCommands {
  CommandBody subscribe;   // {"organizationId": text} -> null
  CommandBody unsubscribe; // {} -> null, never fails
};

KnowledgeRealtimeCommands make_knowledge_realtime_commands(std::shared_ptr<knowledge::KnowledgeFeed> feed);

} // namespace corvella::commands
