/*
 * Serves the knowledge documents by turning each command's arguments into one call on the
 * knowledge module, made with the signed-in access that the bodies share. Queries and updates with
 * many fields are gathered in a struct first, so the module is called only once every argument has
 * been read. Commands that give back a record or list write it as JSON; sharing and deleting
 * answer null once their call has succeeded.
 */
#include "commands/knowledge_document_commands.hpp"

#include <memory>
#include <utility>

#include "knowledge/knowledge_documents.hpp"

namespace corvella::commands {

KnowledgeDocumentCommands make_knowledge_document_commands(SignedInAccess access) {
  // One constant access behind a shared_ptr serves all the bodies and stays alive as long as one
  // of them does.
  const auto shared = std::make_shared<const SignedInAccess>(std::move(access));
  KnowledgeDocumentCommands commands;
  commands.list_documents = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    // No field is required, so a call without arguments is valid and gives a query with all seven
    // fields empty. The values are passed on as read: this body neither limits the page size nor
    // checks before and beforeId against each other.
    knowledge::DocumentListQuery query;
    query.organization_id = TRY(args.optional<std::string>("organizationId"));
    query.scope = TRY(args.optional<std::string>("scope"));
    query.limit = TRY(args.optional<std::int32_t>("limit"));
    query.session_id = TRY(args.optional<std::string>("sessionId"));
    query.before = TRY(args.optional<std::string>("before"));
    query.before_id = TRY(args.optional<std::string>("beforeId"));
    query.q = TRY(args.optional<std::string>("q"));
    return TRY(knowledge::knowledge_list_documents(*shared, query)).to_json();
  };
  commands.get_document = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto document_id = TRY(args.required<std::string>("documentId"));
    return TRY(knowledge::knowledge_get_document(*shared, document_id)).to_json();
  };
  commands.list_for_search = [shared](const CommandContext&, const ArgReader&) -> CommandAnswer {
    // No argument is read, so the caller cannot narrow this list; the access is the only input.
    return record::write_value(TRY(knowledge::list_documents_for_search(*shared)));
  };
  commands.create_document = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto title = TRY(args.required<std::string>("title"));
    const auto organization_id = TRY(args.required<std::string>("organizationId"));
    const auto content = TRY(args.required<std::string>("content"));
    // The answer is the new id by itself, not an object around it, so a caller that wants the
    // document has to read it with a further command.
    return OrderedJson(TRY(knowledge::knowledge_create_document(*shared, title, organization_id, content)));
  };
  commands.update_document = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    // Only documentId must be given. The other fields stay optional all the way into the update,
    // which keeps a field that was left out apart from one given as an empty text or list.
    // Replacing them with plain values here would lose that difference.
    knowledge::DocumentUpdate update;
    update.document_id = TRY(args.required<std::string>("documentId"));
    update.title = TRY(args.optional<std::string>("title"));
    update.content = TRY(args.optional<std::string>("content"));
    update.tags = TRY(args.optional<std::vector<std::string>>("tags"));
    update.content_format = TRY(args.optional<std::string>("contentFormat"));
    return TRY(knowledge::knowledge_update_document(*shared, update)).to_json();
  };
  commands.update_sharing = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto document_id = TRY(args.required<std::string>("documentId"));
    // Both lists are required, even when one has no entries: a caller sharing with roles alone
    // sends an empty sharedWithUsers. Leaving a list out fails the command before any sharing is
    // changed.
    const auto roles = TRY(args.required<std::vector<std::string>>("sharedWithRoles"));
    const auto users = TRY(args.required<std::vector<std::string>>("sharedWithUsers"));
    TRY(knowledge::knowledge_update_sharing(*shared, document_id, roles, users));
    return OrderedJson(nullptr);
  };
  commands.get_shareable_users = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto document_id = TRY(args.required<std::string>("documentId"));
    return record::write_value(TRY(knowledge::knowledge_get_shareable_users(*shared, document_id)));
  };
  commands.delete_document = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto document_id = TRY(args.required<std::string>("documentId"));
    TRY(knowledge::knowledge_delete_document(*shared, document_id));
    return OrderedJson(nullptr);
  };
  return commands;
}

} // namespace corvella::commands
