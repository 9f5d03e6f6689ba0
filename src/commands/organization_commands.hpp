#pragma once

// The command bodies of the person's organisations: the shell's organisation store, the organisation
// screens (create, list, details, rename, delete), members and roles, the default organisation, and
// invitations (direct membership, e-mail invitations through the web platform and the person's answers).

#include <functional>

#include "commands/command.hpp"
#include "organizations/invitations.hpp"
#include "organizations/organization.hpp"

namespace corvella::commands {

// Answers the id as a JSON string, or null.
CommandBody make_get_default_organization_id_command(SignedInAccess access);

struct OrganizationCommands {
  CommandBody list_user_organizations;
  CommandBody list_organizations;
  CommandBody create_organization;
  CommandBody get_organization_details;
  CommandBody rename_organization;
  CommandBody delete_organization;
  CommandBody list_organization_members;
  CommandBody change_member_role;
  CommandBody remove_organization_member;
  CommandBody transfer_organization_ownership;
  CommandBody set_default_organization;
  CommandBody set_default_organization_id;
  CommandBody invite_organization_member;
  CommandBody create_organization_invite;
  CommandBody accept_organization_invite;
  CommandBody decline_organization_invite;
  CommandBody get_pending_organization_invites;
};

// `invitations` gives the access to the web platform (for the e-mail invitations and the person's
// answers) when a command runs.
OrganizationCommands make_organization_commands(SignedInAccess access,
                                                std::function<org::InvitationAccess()> invitations);

} // namespace corvella::commands
