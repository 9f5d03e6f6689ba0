#include "commands/organization_commands.hpp"

namespace corvella::commands {

CommandBody make_get_default_organization_id_command(SignedInAccess access) {
  return [access = std::move(access)](const CommandContext&, const ArgReader&) -> CommandAnswer {
    auto id = org::get_default_organization_id(access);
    if (!id) return fail(CommandFailure::app(id.error()));
    return id.value() ? OrderedJson(*id.value()) : OrderedJson(nullptr);
  };
}

} // namespace corvella::commands
