/*
 * Wraps one shared chat feed in bodies that query, stop and start it; each holds a shared pointer,
 * so the feed lives at least as long as any of them.
 */
#include "commands/realtime_commands.hpp"

#include <spdlog/spdlog.h>

namespace corvella::commands {

RealtimeCommands make_realtime_commands(std::shared_ptr<realtime::ChatFeed> feed) {
  RealtimeCommands commands;
  commands.is_subscribed = [feed](const CommandContext&, const ArgReader&) -> CommandAnswer {
    return OrderedJson(feed->is_subscribed());
  };
  commands.stop = [feed](const CommandContext&, const ArgReader&) -> CommandAnswer {
    feed->stop();
    // A default-built OrderedJson is JSON null, the same answer as OrderedJson(nullptr).
    return OrderedJson();
  };
  commands.start = [feed](const CommandContext& context, const ArgReader&) -> CommandAnswer {
    spdlog::info("[REALTIME] start_realtime_subscription called");
    TRY(feed->start(context.events));
    return OrderedJson();
  };
  return commands;
}

} // namespace corvella::commands
