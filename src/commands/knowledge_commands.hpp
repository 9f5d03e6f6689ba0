#pragma once

// The command bodies of the knowledge base's sign-in and organisations: sign in with a password, sign
// out, the held status, list and select the person's organisations.

#include "commands/command.hpp"
#include "knowledge/knowledge_session.hpp"

namespace corvella::commands {

struct KnowledgeCommands {
  CommandBody sign_in;     // {"email", "password"} -> SignInResponse
  CommandBody sign_out;    // {} -> null, never fails
  CommandBody auth_status; // {} -> {"session", "current_org", "role"}, never fails
  CommandBody list_orgs;   // {} -> [{"organization", "role"}]
  CommandBody select_org;  // {"orgId"} -> the organisation
};

KnowledgeCommands make_knowledge_commands(knowledge::KnowledgeServices services);

} // namespace corvella::commands
