#pragma once

// The command bodies of the knowledge base's sign-in and organisations: sign in with a password, sign
// out, the held status, list and select the person's organisations; upload an entry (embedded in the
// background on the call's spawn), read one entry, search entries by meaning.

#include "commands/command.hpp"
#include "knowledge/knowledge_session.hpp"

namespace corvella::commands {

struct KnowledgeCommands {
  CommandBody sign_in;     // {"email", "password"} -> SignInResponse
  CommandBody sign_out;    // {} -> null, never fails
  CommandBody auth_status; // {} -> {"session", "current_org", "role"}, never fails
  CommandBody list_orgs;   // {} -> [{"organization", "role"}]
  CommandBody select_org;  // {"orgId"} -> the organisation
  // {"title", "content", "tags", "sourceSessionId"?, "sourceMessageId"? (not used)} -> the entry
  CommandBody upload;
  CommandBody get_entry; // {"entryId"} -> the entry
  // {"query", "tags"?, "limit"?, "threshold"?} -> the hits; "tags" is accepted and never narrows them
  CommandBody search;
};

KnowledgeCommands make_knowledge_commands(knowledge::KnowledgeServices services);

} // namespace corvella::commands
