#include "commands/knowledge_commands.hpp"

#include <memory>
#include <utility>

namespace corvella::commands {

KnowledgeCommands make_knowledge_commands(knowledge::KnowledgeServices services) {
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
  return commands;
}

} // namespace corvella::commands
