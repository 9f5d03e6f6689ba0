#pragma once

// The command bodies of the main road: send_message (one chat message through the conversation engine)
// and generate_session_title (the web platform's title for a first message, handed back as is).

#include <functional>

#include "commands/command.hpp"
#include "conversation/send_message.hpp"

namespace corvella::commands {

struct ConversationCommands {
  CommandBody send_message;
  CommandBody generate_session_title;
};

// `services` is asked for afresh on every call (the program's reads the keychain and environment then).
ConversationCommands make_conversation_commands(std::function<conversation::ConversationServices()> services);

// The program's own composition: the process-wide engine, the signed-in person's history and web
// platform access, the cloud chat backend, the approval waiters, detached title tasks.
conversation::ConversationServices program_conversation_services();

} // namespace corvella::commands
