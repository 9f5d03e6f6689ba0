/*
 * Serves the knowledge base's sign-in, organisations and entries by forwarding each command to a
 * function of the knowledge module. The bodies share one constant set of services, so they all
 * work on the same sign-in services. Arguments are read before the module is called, and a failure
 * of either step becomes the command's answer.
 */
#include "commands/knowledge_commands.hpp"

#include <memory>
#include <utility>

#include "knowledge/knowledge_entries.hpp"
#include "knowledge/knowledge_search.hpp"

namespace corvella::commands {

KnowledgeCommands make_knowledge_commands(knowledge::KnowledgeServices services) {
  // The bodies hold a shared_ptr, so copying one copies a pointer and not the services. The
  // services live as long as the last holder, even after this factory has returned.
  const auto shared = std::make_shared<const knowledge::KnowledgeServices>(std::move(services));
  KnowledgeCommands commands;
  commands.sign_in = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto email = TRY(args.required<std::string>("email"));
    const auto password = TRY(args.required<std::string>("password"));
    return TRY(knowledge::knowledge_sign_in(*shared, email, password)).to_json();
  };
  commands.sign_out = [shared](const CommandContext&, const ArgReader&) -> CommandAnswer {
    knowledge::knowledge_sign_out(*shared);
    return OrderedJson(nullptr);
  };
  commands.auth_status = [shared](const CommandContext&, const ArgReader&) -> CommandAnswer {
    return knowledge::knowledge_auth_status(*shared);
  };
  commands.list_orgs = [shared](const CommandContext&, const ArgReader&) -> CommandAnswer {
    return record::write_value(TRY(knowledge::knowledge_list_orgs(*shared)));
  };
  commands.select_org = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto organization_id = TRY(args.required<std::string>("orgId"));
    return TRY(knowledge::knowledge_select_org(*shared, organization_id)).to_json();
  };
  commands.upload = [shared](const CommandContext& context, const ArgReader& args) -> CommandAnswer {
    knowledge::EntryUpload upload;
    upload.title = TRY(args.required<std::string>("title"));
    upload.content = TRY(args.required<std::string>("content"));
    upload.tags = TRY(args.required<std::vector<std::string>>("tags"));
    upload.source_session_id = TRY(args.optional<std::string>("sourceSessionId"));
    // Read without being kept: the value goes nowhere, but an argument that cannot be read still
    // fails the upload before an entry is made.
    TRY(args.optional<std::string>("sourceMessageId"));
    // This call gets the shared_ptr itself where the others get a plain reference. The embedding
    // runs in the background through the call's spawn, and can need the services after this body
    // has returned.
    return TRY(knowledge::knowledge_upload(shared, upload, context.spawn)).to_json();
  };
  commands.get_entry = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto entry_id = TRY(args.required<std::string>("entryId"));
    return TRY(knowledge::knowledge_get_entry(*shared, entry_id)).to_json();
  };
  commands.search = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    knowledge::SearchQuery query;
    query.query = TRY(args.required<std::string>("query"));
    query.tags = TRY(args.optional<std::vector<std::string>>("tags"));
    // A limit or threshold that was not given stays empty in the query, so no default is chosen
    // here; a change of defaults belongs in the search itself.
    query.limit = TRY(args.optional<std::int32_t>("limit"));
    query.threshold = TRY(args.optional<float>("threshold"));
    return record::write_value(TRY(knowledge::knowledge_search(*shared, query)));
  };
  return commands;
}

} // namespace corvella::commands
