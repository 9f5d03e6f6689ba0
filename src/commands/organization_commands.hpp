#pragma once

// The command bodies of the person's organisations.

#include "commands/command.hpp"
#include "organizations/organization.hpp"

namespace corvella::commands {

// Answers the id as a JSON string, or null.
CommandBody make_get_default_organization_id_command(SignedInAccess access);

} // namespace corvella::commands
