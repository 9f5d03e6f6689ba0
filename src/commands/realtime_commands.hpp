#pragma once

// The command bodies of the chat realtime feed: start, stop and query it. The feed's events go to the
// sink of the call that started it.

#include <memory>

#include "commands/command.hpp"
#include "realtime/chat_feed.hpp"

namespace corvella::commands {

struct RealtimeCommands {
  CommandBody is_subscribed;
  CommandBody stop;
  CommandBody start;
};

RealtimeCommands make_realtime_commands(std::shared_ptr<realtime::ChatFeed> feed);

} // namespace corvella::commands
