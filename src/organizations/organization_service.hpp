#pragma once

// The organisation operations on the backend: each obtains a fresh client carrying the person's token,
// sends its requests and keeps nothing. Who may do what is the backend's decision; a change the
// backend's row rules refused comes back as no changed row, and is answered as refused rather than
// as done.
//
//   auto org = TRY(org::create_organization(signed_in_access(), {"Praxis Nord", std::nullopt}));
//   TRY(org::change_member_role(access, org.id, user_id, {"admin"}));   // Validation "MEMBER_ROLE_REFUSED"

#include <string>
#include <string_view>
#include <vector>

#include "auth/signed_in_access.hpp"
#include "errors/app_error.hpp"
#include "organizations/organization.hpp"

namespace corvella::org {

// Texts of the refusals the front end tells apart.
inline constexpr std::string_view kOrganizationHasChats = "ORGANIZATION_HAS_CHATS";
inline constexpr std::string_view kOrganizationDeleteRefused = "ORGANIZATION_DELETE_REFUSED";
inline constexpr std::string_view kOrganizationRenameRefused = "ORGANIZATION_RENAME_REFUSED";
inline constexpr std::string_view kMemberRemovalRefused = "MEMBER_REMOVAL_REFUSED";
inline constexpr std::string_view kMemberRoleRefused = "MEMBER_ROLE_REFUSED";
inline constexpr std::string_view kOwnershipTransferRefused = "OWNERSHIP_TRANSFER_REFUSED";

// The person's organisations (procedure kb_get_my_organizations), read as T, in the backend's order.
template <typename T>
AppResult<std::vector<T>> my_organizations(const supabase::SupabaseClient& client) {
  return client.rpc<std::vector<T>>("kb_get_my_organizations", Json::object());
}

// Creates the organisation and answers it as the person's list shows it; Config "Failed to retrieve
// created organization {id}. It may not be immediately visible." when the list lacks it (it stays
// created).
AppResult<OrganizationWithRole> create_organization(const SignedInAccess& access, const CreateOrgInput& input);

// The stored row; Config "Organization not found" when the person sees none.
AppResult<OrganizationDetail> get_organization_details(const SignedInAccess& access, const std::string& id);

// Validation "ORGANIZATION_RENAME_REFUSED" when no row changed.
AppResult<void> rename_organization(const SignedInAccess& access, const std::string& id, const RenameOrgInput& input);

// A refused deletion as classify_delete_failure words it; Validation "ORGANIZATION_DELETE_REFUSED" when
// the backend counted no deleted row.
AppResult<void> delete_organization(const SignedInAccess& access, const std::string& id);

// The failure of an organisation's deletion as it is reported: a foreign-key refusal (code "23503" in
// the backend's error body) is Validation "ORGANIZATION_HAS_CHATS", any other backend refusal Supabase
// "Delete failed" (the backend's text is not passed on); errors of other kinds stay as they are.
AppError classify_delete_failure(AppError error);

AppResult<std::vector<OrganizationMember>> list_organization_members(const SignedInAccess& access,
                                                                     const std::string& organization_id);

// Validation "MEMBER_ROLE_REFUSED" when no membership changed.
AppResult<void> change_member_role(const SignedInAccess& access, const std::string& organization_id,
                                   const std::string& user_id, const ChangeRoleInput& input);

// Validation "MEMBER_REMOVAL_REFUSED" when the backend counted no removed membership.
AppResult<void> remove_organization_member(const SignedInAccess& access, const std::string& organization_id,
                                           const std::string& user_id);

// Makes the member owner; Validation "OWNERSHIP_TRANSFER_REFUSED" when no membership changed. The
// previous owner's membership is the backend's matter.
AppResult<void> transfer_organization_ownership(const SignedInAccess& access, const std::string& organization_id,
                                                const TransferOwnershipInput& input);

// Adds the person with an account under `input.email` (looked up with procedure kb_lookup_user_by_email,
// the address sent exactly as given) to the organisation with `input.role`, at once and without an
// invitation. Config "No user found with email: {}" when no account has that address (nothing is
// inserted); a failure of the lookup or of the insert unchanged.
AppResult<void> invite_organization_member(const SignedInAccess& access, const std::string& organization_id,
                                           const InviteMemberInput& input);

// Procedure set_default_organization; its failure unchanged.
AppResult<void> set_default_organization(const SignedInAccess& access, const std::string& organization_id);

} // namespace corvella::org
