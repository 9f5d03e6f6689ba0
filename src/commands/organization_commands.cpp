/*
 * Builds the command bodies for organisations, their members and their invitations, each of which
 * reads its arguments, writes a log line and calls one operation of the organisation code.
 * Organisation and member commands work through a captured copy of the sign-in access, the e-mail
 * invitation commands through a callable that yields their access at run time. Failures mostly
 * leave through TRY unchanged; creating an organisation and setting the default id handle theirs
 * by hand. Commands that only change something answer null.
 */
#include "commands/organization_commands.hpp"

#include <spdlog/spdlog.h>

#include "organizations/invitations.hpp"
#include "organizations/organization_service.hpp"
#include "util/text.hpp"

namespace corvella::commands {

// Having no default organisation is a normal result and answers null; only a failed lookup becomes
// a failure. The access is moved into the lambda, so the body owns it after this function returns.
CommandBody make_get_default_organization_id_command(SignedInAccess access) {
  return [access = std::move(access)](const CommandContext&, const ArgReader&) -> CommandAnswer {
    auto id = org::get_default_organization_id(access);
    if (!id) return fail(CommandFailure::app(id.error()));
    return id.value() ? OrderedJson(*id.value()) : OrderedJson(nullptr);
  };
}

// The lambdas copy both parameters, so the returned bodies don't depend on this call's arguments.
// `invitations` is stored uncalled and invoked inside each body that needs it, so access is
// obtained afresh for every run.
OrganizationCommands make_organization_commands(SignedInAccess access,
                                                std::function<org::InvitationAccess()> invitations) {
  OrganizationCommands commands;

  commands.list_user_organizations = [access](const CommandContext&, const ArgReader&) -> CommandAnswer {
    spdlog::info("[ORG] list_user_organizations → calling RPC");
    // Without a usable sign-in the body ends here, and the line with the number of organisations
    // is not logged.
    const auto client = TRY(access.authenticated_client());
    const auto list = TRY(org::my_organizations<org::UserOrganization>(client));
    spdlog::info("[ORG] list_user_organizations → returned {} organizations", list.size());
    return record::write_value(list);
  };

  commands.list_organizations = [access](const CommandContext&, const ArgReader&) -> CommandAnswer {
    spdlog::info("[ORG] list_organizations called");
    const auto client = TRY(access.authenticated_client());
    // This makes the same my_organizations call as list_user_organizations. Only the record type
    // differs, and it decides which fields are read and written back, so a change to one type
    // leaves the other command's answer alone.
    return record::write_value(TRY(org::my_organizations<org::OrganizationWithRole>(client)));
  };

  commands.create_organization = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    // The reader function passed with the name turns the JSON object into the typed input. If that
    // fails, the body ends before anything is logged or created.
    const auto input = TRY(args.required("input", &org::CreateOrgInput::read));
    spdlog::info("[ORG] create_organization command: name='{}', slug={}", input.name, optional_text(input.slug));
    // The result is kept rather than unwrapped with TRY because a failure has to be logged before
    // it is returned. The two error lines give its debug form and its display message.
    auto created = org::create_organization(access, input);
    if (!created) {
      spdlog::error("[ORG] create_organization FAILED: {}", created.error().debug_string());
      spdlog::error("[ORG] Error details - Display: {}", created.error().message());
      return fail(CommandFailure::app(created.error()));
    }
    spdlog::info("[ORG] create_organization SUCCESS: id={}, name='{}'", created.value().id, created.value().name);
    return created.value().to_json();
  };

  commands.get_organization_details = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    spdlog::info("[ORG] get_organization_details: id={}", id);
    return TRY(org::get_organization_details(access, id)).to_json();
  };

  commands.rename_organization = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    const auto input = TRY(args.required("input", &org::RenameOrgInput::read));
    spdlog::info("[ORG] rename_organization: id={}, name={}", id, input.name);
    // TRY is used here only for its early return: a failure ends the command, and a success
    // carries no value, so null is answered. The other changing commands follow the same pattern.
    TRY(org::rename_organization(access, id, input));
    return OrderedJson(nullptr);
  };

  commands.delete_organization = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    spdlog::info("[ORG] delete_organization: id={}", id);
    TRY(org::delete_organization(access, id));
    return OrderedJson(nullptr);
  };

  commands.list_organization_members = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    spdlog::info("[ORG] list_organization_members: id={}", id);
    return record::write_value(TRY(org::list_organization_members(access, id)));
  };

  commands.change_member_role = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    const auto user_id = TRY(args.required<std::string>("userId"));
    // The organisation and the member come as separate arguments, while the new role sits inside
    // `input`.
    const auto input = TRY(args.required("input", &org::ChangeRoleInput::read));
    spdlog::info("[ORG] change_member_role: org={}, user={}, role={}", id, user_id, input.role);
    TRY(org::change_member_role(access, id, user_id, input));
    return OrderedJson(nullptr);
  };

  commands.remove_organization_member = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    const auto user_id = TRY(args.required<std::string>("userId"));
    spdlog::info("[ORG] remove_organization_member: org={}, user={}", id, user_id);
    TRY(org::remove_organization_member(access, id, user_id));
    return OrderedJson(nullptr);
  };

  commands.transfer_organization_ownership = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    // Unlike the member commands, this one takes the other person's id from inside `input`, as
    // new_owner_id, and not from a separate userId argument.
    const auto input = TRY(args.required("input", &org::TransferOwnershipInput::read));
    spdlog::info("[ORG] transfer_organization_ownership: org={}, new_owner={}", id, input.new_owner_id);
    TRY(org::transfer_organization_ownership(access, id, input));
    return OrderedJson(nullptr);
  };

  // This differs from set_default_organization_id below in two ways: the argument is named "id"
  // rather than "organizationId", and errors of the operation are passed on without added words.
  commands.set_default_organization = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    spdlog::info("[ORG] set_default_organization: id={}", id);
    TRY(org::set_default_organization(access, id));
    return OrderedJson(nullptr);
  };

  // The store's setter reports a failed procedure in words of its own; a missing sign-in passes as it is.
  commands.set_default_organization_id = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("organizationId"));
    spdlog::info("[ORG] set_default_organization_id → {}", id);
    // Getting the client is a step of its own so that its failure leaves through TRY before the
    // procedure is called and so misses the rewording below.
    const auto client = TRY(access.authenticated_client());
    const auto answer = client.rpc<Json>("set_default_organization", org::SetDefaultOrgParams{id});
    if (!answer) {
      spdlog::error("[ORG] Failed to set default org: {}", answer.error().message());
      // The reason is appended to a fixed prefix, so a message "timeout" becomes "Failed to set
      // default organization: timeout" before it goes into the new error. Of the original error,
      // only its message is carried over.
      return fail(
          CommandFailure::app(AppError::supabase("Failed to set default organization: " + answer.error().message())));
    }
    spdlog::info("[ORG] Default organization updated successfully");
    return OrderedJson(nullptr);
  };

  // An e-mail address names a person: info lines give its length, debug lines the address.
  commands.invite_organization_member = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    const auto input = TRY(args.required("input", &org::InviteMemberInput::read));
    // size() counts bytes, so an address with non-ASCII letters shows a length greater than its
    // number of characters.
    spdlog::info("[ORG] invite_organization_member: id={}, email_len={}", id, input.email.size());
    spdlog::debug("[ORG] invite_organization_member: email={}", input.email);
    TRY(org::invite_organization_member(access, id, input));
    return OrderedJson(nullptr);
  };

  commands.create_organization_invite = [invitations](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    const auto input = TRY(args.required("input", &org::CreateInviteInput::read));
    spdlog::info("[ORG] create_organization_invite: id={}, email_len={}", id, input.email.size());
    spdlog::debug("[ORG] create_organization_invite: email={}", input.email);
    // The access is requested only after both arguments have been read, so a malformed call never
    // invokes `invitations`.
    return TRY(org::create_organization_invite(invitations(), id, input)).to_json();
  };

  commands.accept_organization_invite = [invitations](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto input = TRY(args.required("input", &org::AcceptInviteInput::read));
    // The line records only that a token arrived. Its value stays out of the log, at every level.
    spdlog::info("[ORG] accept_organization_invite: token provided");
    return TRY(org::accept_organization_invite(invitations(), input)).to_json();
  };

  commands.decline_organization_invite = [invitations](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto invite_id = TRY(args.required<std::string>("inviteId"));
    spdlog::info("[ORG] decline_organization_invite: id={}", invite_id);
    TRY(org::decline_organization_invite(invitations(), invite_id));
    return OrderedJson(nullptr);
  };

  commands.get_pending_organization_invites = [invitations](const CommandContext&, const ArgReader&) -> CommandAnswer {
    spdlog::info("[ORG] get_pending_organization_invites");
    // TRY unwraps the list before write_value sees it, so a failure is returned as a failure and
    // not written out as JSON.
    return record::write_value(TRY(org::get_pending_organization_invites(invitations())));
  };

  return commands;
}

} // namespace corvella::commands
