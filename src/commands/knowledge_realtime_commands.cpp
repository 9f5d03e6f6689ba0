/*
 * Starts and stops one knowledge feed and logs both. The two bodies hold the same feed through a
 * shared_ptr, so unsubscribe acts on the feed that subscribe started, and it stays alive as long
 * as either body does.
 */
#include "commands/knowledge_realtime_commands.hpp"

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::commands {

KnowledgeRealtimeCommands make_knowledge_realtime_commands(std::shared_ptr<knowledge::KnowledgeFeed> feed) {
  KnowledgeRealtimeCommands commands;
  commands.subscribe = [feed](const CommandContext& context, const ArgReader& args) -> CommandAnswer {
    auto organization_id = TRY(args.required<std::string>("organizationId"));
    spdlog::info("Starting knowledge realtime subscription for org: {}", escaped_text(organization_id));
    // The result is held in a variable instead of going through TRY, so that the error can be
    // logged before it is moved into the answer.
    if (auto started = feed->start(context.events, organization_id); !started) {
      spdlog::error("Knowledge realtime subscription failed: {}", started.error());
      return fail(std::move(started).error());
    }
    spdlog::info("Knowledge realtime subscription started");
    return OrderedJson();
  };
  commands.unsubscribe = [feed](const CommandContext&, const ArgReader&) -> CommandAnswer {
    spdlog::info("Stopping knowledge realtime subscription");
    feed->stop();
    spdlog::info("Knowledge realtime subscription stopped");
    return OrderedJson();
  };
  return commands;
}

} // namespace corvella::commands
