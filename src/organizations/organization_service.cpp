/*
 * Carries out changes and queries on organisations and their memberships, one backend conversation
 * per call. Each operation first obtains its client from the access object and stops there if that
 * fails, so no request leaves without one. Table updates and deletions report a refusal only
 * through what they touched, so their results are checked for changed rows or a zero count before
 * success is returned. Creation and direct invitation take two requests, the second depending on
 * the id the first one answered; nothing here undoes the first if the second fails.
 */
#include "organizations/organization_service.hpp"

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::org {

namespace {

constexpr const char* kOrganizations = "kb_organizations";
constexpr const char* kMembers = "kb_organization_members";

// A change the backend answered with no changed row did not happen: its row rules refused it (or the
// row is gone). Said as such, never as success.
AppResult<void> changed_some(const std::vector<Json>& rows, std::string_view refusal) {
  // Only emptiness counts, the content of the rows is not looked at: an empty list becomes a
  // Validation error with the caller's refusal text, one row or several is success.
  if (rows.empty()) return fail(AppError::validation(std::string(refusal)));
  return {};
}

// The one membership row of a person in an organisation; filters in this order on the wire.
supabase::QueryBuilder membership(const supabase::SupabaseClient& client, const std::string& organization_id,
                                  const std::string& user_id) {
  // Both filters are needed: with the organisation alone, a role change or deletion built on this
  // query would address the whole membership of that organisation. `eq` alters the query in place,
  // which is why the result of the chain can be dropped and `query` itself returned.
  auto query = client.from(kMembers);
  query.eq("organization_id", organization_id).eq("user_id", user_id);
  return query;
}

} // namespace

// The failures are unpacked by hand instead of with TRY so that each stage logs its own error line
// before passing the error on unchanged.
AppResult<OrganizationWithRole> create_organization(const SignedInAccess& access, const CreateOrgInput& input) {
  spdlog::info("[ORG] Creating organization: name='{}', slug={}", input.name, optional_text(input.slug));
  auto client = access.authenticated_client();
  if (!client) {
    spdlog::error("[ORG] Failed to get authenticated client: {}", client.error().message());
    return fail(client.error());
  }
  const CreateOrgParams params{input.name, input.slug};
  spdlog::debug("[ORG] Calling kb_create_organization RPC with params: {}", to_json_text(params.to_json()));
  // From the success of this call on, the organisation exists, whatever is returned below. A
  // caller that repeats the whole operation after a later error sends a second creation.
  auto id = client.value().rpc<std::string>("kb_create_organization", params);
  if (!id) {
    spdlog::error("[ORG] kb_create_organization RPC failed: {}", id.error().message());
    return fail(id.error());
  }
  spdlog::info("[ORG] Organization created successfully: id={}", id.value());
  spdlog::debug("[ORG] Fetching all organizations to retrieve created org details");
  // The creation answers just an id, while the result also needs slug, role and member count, so
  // the person's list is fetched and searched for that id.
  auto list = my_organizations<OrganizationWithRole>(client.value());
  if (!list) {
    spdlog::error("[ORG] kb_get_my_organizations RPC failed: {}", list.error().message());
    return fail(list.error());
  }
  spdlog::debug("[ORG] Retrieved {} organizations", list.value().size());
  for (auto& org : list.value()) {
    if (org.id != id.value()) continue;
    spdlog::info("[ORG] Successfully retrieved created organization: id={}, name='{}'", org.id, org.name);
    // The entry is moved out of the local list, which is discarded on return.
    return std::move(org);
  }
  spdlog::error("[ORG] Created organization {} not found in user's organizations list", id.value());
  return fail(AppError::config("Failed to retrieve created organization " + id.value() +
                               ". It may not be immediately visible."));
}

AppResult<OrganizationDetail> get_organization_details(const SignedInAccess& access, const std::string& id) {
  const auto client = TRY(access.authenticated_client());
  auto query = client.from(kOrganizations);
  query.select("*").eq("id", id);
  // Read as a list so that no match arrives as an empty vector and gets its own message, apart
  // from a failed request or an unreadable row, which TRY passes on.
  auto rows = TRY(query.execute<std::vector<OrganizationDetail>>());
  if (rows.empty()) return fail(AppError::config("Organization not found"));
  return std::move(rows.front());
}

AppResult<void> rename_organization(const SignedInAccess& access, const std::string& id, const RenameOrgInput& input) {
  const auto client = TRY(access.authenticated_client());
  auto query = client.from(kOrganizations);
  query.eq("id", id);
  // The new name is sent as given, an empty one included; no check is made on this side.
  const auto rows = TRY(query.update<std::vector<Json>>(Json{{"name", input.name}}));
  return changed_some(rows, kOrganizationRenameRefused);
}

AppError classify_delete_failure(AppError error) {
  // Only backend errors have their text parsed; a sign-in error, for instance, leaves here
  // untouched.
  if (error.kind() != AppError::Kind::Supabase) return error;
  const auto body = parse_json(error.text());
  if (body && body.value().is_object()) {
    const auto code = body.value().find("code");
    // The type is tested before the value is read, and the code must be a string: {"code":"23503"}
    // is recognised, whereas {"code":23503}, a body without the key or text that is not JSON falls
    // through to "Delete failed".
    if (code != body.value().end() && code->is_string() && code->get<std::string>() == "23503")
      return AppError::validation(std::string(kOrganizationHasChats));
  }
  return AppError::supabase("Delete failed");
}

AppResult<void> delete_organization(const SignedInAccess& access, const std::string& id) {
  const auto client = TRY(access.authenticated_client());
  auto query = client.from(kOrganizations);
  query.eq("id", id);
  const auto count = query.delete_counted();
  // No TRY here, since the error has to pass through the classification before it reaches the
  // caller.
  if (!count) return fail(classify_delete_failure(count.error()));
  if (count.value() == 0u) {
    spdlog::warn("[ORG] delete_organization removed no rows: id={}", id);
    return fail(AppError::validation(std::string(kOrganizationDeleteRefused)));
  }
  return {};
}

AppResult<std::vector<OrganizationMember>> list_organization_members(const SignedInAccess& access,
                                                                     const std::string& organization_id) {
  const auto client = TRY(access.authenticated_client());
  // An empty list is a success here, unlike in the operations that change rows.
  return client.rpc<std::vector<OrganizationMember>>("kb_get_organization_members", OrgMembersParams{organization_id});
}

AppResult<void> change_member_role(const SignedInAccess& access, const std::string& organization_id,
                                   const std::string& user_id, const ChangeRoleInput& input) {
  const auto client = TRY(access.authenticated_client());
  // A user who is no member matches no row, so that case gets the same answer as a refused change.
  const auto rows =
      TRY(membership(client, organization_id, user_id).update<std::vector<Json>>(Json{{"role", input.role}}));
  return changed_some(rows, kMemberRoleRefused);
}

AppResult<void> remove_organization_member(const SignedInAccess& access, const std::string& organization_id,
                                           const std::string& user_id) {
  const auto client = TRY(access.authenticated_client());
  // Unlike the deletion of an organisation, a backend error is passed on unclassified; only the
  // zero count gets a text of its own.
  const auto count = TRY(membership(client, organization_id, user_id).delete_counted());
  if (count == 0u) {
    spdlog::warn("[ORG] remove_organization_member removed no rows: org={}, user={}", organization_id, user_id);
    return fail(AppError::validation(std::string(kMemberRemovalRefused)));
  }
  return {};
}

AppResult<void> transfer_organization_ownership(const SignedInAccess& access, const std::string& organization_id,
                                                const TransferOwnershipInput& input) {
  const auto client = TRY(access.authenticated_client());
  // The role is fixed here and the input supplies only the person. An update adds no row, so
  // naming someone outside the organisation ends as a refused transfer.
  const auto rows =
      TRY(membership(client, organization_id, input.new_owner_id).update<std::vector<Json>>(Json{{"role", "owner"}}));
  return changed_some(rows, kOwnershipTransferRefused);
}

AppResult<void> invite_organization_member(const SignedInAccess& access, const std::string& organization_id,
                                           const InviteMemberInput& input) {
  const auto client = TRY(access.authenticated_client());
  // The address names a person: info lines give its length, debug lines the address.
  spdlog::info("[ORG] Looking up user by email: email_len={}", input.email.size());
  const LookupUserParams params{input.email};
  spdlog::debug("[ORG] RPC params: {}", to_json_text(params.to_json()));
  // Two layers of outcome: the outer result tells whether the lookup worked, the inner optional
  // whether an account was found. Both must be checked before the id is dereferenced for the new
  // row.
  auto user_id = client.rpc<std::optional<std::string>>("kb_lookup_user_by_email", params);
  if (!user_id) {
    spdlog::error("[ORG] Email lookup RPC failed: {}", user_id.error().debug_string());
    return fail(user_id.error());
  }
  spdlog::info("[ORG] RPC returned: {}", optional_text(user_id.value()));
  if (!user_id.value()) {
    spdlog::warn("[ORG] User not found with email: email_len={}", input.email.size());
    spdlog::debug("[ORG] User not found with email: {}", input.email);
    return fail(AppError::config("No user found with email: " + input.email));
  }
  // The rows the insert answers are dropped unread.
  const NewMemberRow row{organization_id, input.role, *user_id.value()};
  const auto inserted = client.from(kMembers).insert_body(to_json_text(row.to_json()));
  if (!inserted) return fail(inserted.error());
  return {};
}

AppResult<void> set_default_organization(const SignedInAccess& access, const std::string& organization_id) {
  spdlog::info("[ORG] Setting default organization: id={}", organization_id);
  const auto client = TRY(access.authenticated_client());
  const SetDefaultOrgParams params{organization_id};
  spdlog::debug("[ORG] Calling set_default_organization RPC with params: {}", to_json_text(params.to_json()));
  // The answer is taken as plain Json and its value ignored; only success or failure matters.
  auto answer = client.rpc<Json>("set_default_organization", params);
  if (!answer) {
    spdlog::error("[ORG] set_default_organization RPC failed: {}", answer.error().message());
    return fail(answer.error());
  }
  spdlog::info("[ORG] Default organization set successfully");
  return {};
}

} // namespace corvella::org
