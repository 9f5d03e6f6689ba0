#pragma once

// The command bodies of the chat history: loading and listing sessions, creating, renaming and deleting
// them, and storing a message. None of them emits an event: other windows and devices learn of the
// changed rows through the realtime feed.

#include "auth/signed_in_access.hpp"
#include "commands/command.hpp"

namespace corvella::commands {

// The chat history commands with their names, in the order of the command table.
struct HistoryCommands {
  CommandBody load_session;
  CommandBody list_sessions;
  CommandBody list_sessions_for_search;
  CommandBody create_session;
  CommandBody save_message;
  CommandBody update_message;
  CommandBody update_session_title;
  CommandBody delete_session;
};

HistoryCommands make_history_commands(SignedInAccess access);

} // namespace corvella::commands
