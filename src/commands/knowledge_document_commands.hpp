#pragma once

// The command bodies of the knowledge documents: list a page, read one document, the search window's
// summaries, create a first version, update, share, list the people a document can be shared with,
// and delete.

#include "auth/signed_in_access.hpp"
#include "commands/command.hpp"

namespace corvella::commands {

struct KnowledgeDocumentCommands {
  // {"organizationId"?, "scope"?, "limit"?, "sessionId"?, "before"?, "beforeId"?, "q"?} -> the page
  CommandBody list_documents;
  CommandBody get_document;    // {"documentId"} -> the document
  CommandBody list_for_search; // {} -> [summary]
  CommandBody create_document; // {"title", "organizationId", "content"} -> the new document id
  // {"documentId", "title"?, "content"?, "tags"?, "contentFormat"?} -> the document as now held
  CommandBody update_document;
  CommandBody update_sharing;      // {"documentId", "sharedWithRoles", "sharedWithUsers"} -> null
  CommandBody get_shareable_users; // {"documentId"} -> [{"userId", "email", "role"}]
  CommandBody delete_document;     // {"documentId"} -> null
};

KnowledgeDocumentCommands make_knowledge_document_commands(SignedInAccess access);

} // namespace corvella::commands
