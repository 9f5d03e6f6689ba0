#pragma once

// The person's organisations: the records in which they travel between the backend, the front end and
// the commands, and the person's default organisation (the `profiles` row of the signed-in person).
//
//   auto org = TRY(get_default_organization_id(signed_in_access()));   // optional id
//
// Sign-in problems fail the call (Unauthorized when nobody is signed in); any failure of the profile
// read itself answers "no default organisation".
//
// The records below read their keys exactly as written (snake_case), skip keys they do not know and
// word their faults as the backend's own clients do ("missing field `name`"). Writers emit every field
// in declared order; an optional text that holds none is written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth/signed_in_access.hpp"
#include "backend/client.hpp"
#include "errors/app_error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::org {

// The part of a `profiles` row that is read. A missing key counts as null.
struct ProfileRow {
  std::optional<std::string> default_organization_id;

  static constexpr auto json_fields() {
    using R = ProfileRow;
    return record::describe<R>("struct ProfileRow", Wording::Named,
                               record::optional("default_organization_id", &R::default_organization_id));
  }
  static Result<ProfileRow, JsonError> read(const Json& value) { return record::read<ProfileRow>(value); }
};

// One organisation of the signed-in person as the shell's organisation store knows it; all seven keys
// are required when read.
struct UserOrganization {
  std::string id;
  std::string name;
  std::string slug;
  bool is_personal = false;
  std::string role;
  std::int64_t member_count = 0;
  std::string created_at;

  static constexpr auto json_fields() {
    using R = UserOrganization;
    return record::describe<R>("struct UserOrganization", Wording::Named, record::required("id", &R::id),
                               record::required("name", &R::name), record::required("slug", &R::slug),
                               record::required("is_personal", &R::is_personal), record::required("role", &R::role),
                               record::required("member_count", &R::member_count),
                               record::required("created_at", &R::created_at));
  }
  static Result<UserOrganization, JsonError> read(const Json& value) { return record::read<UserOrganization>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const UserOrganization&) const = default;
};

// One organisation with the person's role in it, as the organisation screens list them. The backend's
// answer also carries `is_personal`, which this record leaves out.
struct OrganizationWithRole {
  std::string id;
  std::string name;
  std::string slug;
  std::string role;
  std::int32_t member_count = 0;
  std::string created_at;

  static constexpr auto json_fields() {
    using R = OrganizationWithRole;
    return record::describe<R>("struct OrganizationWithRole", Wording::Serde, record::required("id", &R::id),
                               record::required("name", &R::name), record::required("slug", &R::slug),
                               record::required("role", &R::role), record::required("member_count", &R::member_count),
                               record::required("created_at", &R::created_at));
  }
  static Result<OrganizationWithRole, JsonError> read(const Json& value) {
    return record::read<OrganizationWithRole>(value);
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const OrganizationWithRole&) const = default;
};

// One member of an organisation.
struct OrganizationMember {
  std::string user_id;
  std::string email;
  std::optional<std::string> full_name;
  std::string role;
  std::string joined_at;

  static constexpr auto json_fields() {
    using R = OrganizationMember;
    return record::describe<R>("struct OrganizationMember", Wording::Serde, record::required("user_id", &R::user_id),
                               record::required("email", &R::email), record::nullable("full_name", &R::full_name),
                               record::required("role", &R::role), record::required("joined_at", &R::joined_at));
  }
  static Result<OrganizationMember, JsonError> read(const Json& value) {
    return record::read<OrganizationMember>(value);
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const OrganizationMember&) const = default;
};

// One row of `kb_organizations`; its other columns are skipped.
struct OrganizationDetail {
  std::string id;
  std::string name;
  std::string slug;
  std::string created_at;
  std::string updated_at;
  bool is_personal = false;

  static constexpr auto json_fields() {
    using R = OrganizationDetail;
    return record::describe<R>(
        "struct OrganizationDetail", Wording::Serde, record::required("id", &R::id), record::required("name", &R::name),
        record::required("slug", &R::slug), record::required("created_at", &R::created_at),
        record::required("updated_at", &R::updated_at), record::required("is_personal", &R::is_personal));
  }
  static Result<OrganizationDetail, JsonError> read(const Json& value) {
    return record::read<OrganizationDetail>(value);
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const OrganizationDetail&) const = default;
};

// The inputs of the organisation commands (their argument `input`). An absent or null slug is none; an
// empty one is an empty slug.
struct CreateOrgInput {
  std::string name;
  std::optional<std::string> slug;

  static constexpr auto json_fields() {
    using R = CreateOrgInput;
    return record::describe<R>("struct CreateOrgInput", Wording::Serde, record::required("name", &R::name),
                               record::nullable("slug", &R::slug));
  }
  static Result<CreateOrgInput, JsonError> read(const Json& value) { return record::read<CreateOrgInput>(value); }
};

struct RenameOrgInput {
  std::string name;

  static constexpr auto json_fields() {
    return record::describe<RenameOrgInput>("struct RenameOrgInput", Wording::Serde,
                                            record::required("name", &RenameOrgInput::name));
  }
  static Result<RenameOrgInput, JsonError> read(const Json& value) { return record::read<RenameOrgInput>(value); }
};

struct ChangeRoleInput {
  std::string role;

  static constexpr auto json_fields() {
    return record::describe<ChangeRoleInput>("struct ChangeRoleInput", Wording::Serde,
                                             record::required("role", &ChangeRoleInput::role));
  }
  static Result<ChangeRoleInput, JsonError> read(const Json& value) { return record::read<ChangeRoleInput>(value); }
};

struct TransferOwnershipInput {
  std::string new_owner_id;

  static constexpr auto json_fields() {
    return record::describe<TransferOwnershipInput>(
        "struct TransferOwnershipInput", Wording::Serde,
        record::required("new_owner_id", &TransferOwnershipInput::new_owner_id));
  }
  static Result<TransferOwnershipInput, JsonError> read(const Json& value) {
    return record::read<TransferOwnershipInput>(value);
  }
};

// An open invitation addressed to the signed-in person, as the web platform lists it; all but the
// inviter's name required.
struct PendingInvite {
  std::string id;
  std::string organization_id;
  std::string organization_name;
  std::string role;
  std::string invited_by_email;
  std::optional<std::string> invited_by_name;
  std::string expires_at;
  std::string token;

  static constexpr auto json_fields() {
    using R = PendingInvite;
    return record::describe<R>("struct PendingInvite", Wording::Serde, record::required("id", &R::id),
                               record::required("organization_id", &R::organization_id),
                               record::required("organization_name", &R::organization_name),
                               record::required("role", &R::role),
                               record::required("invited_by_email", &R::invited_by_email),
                               record::nullable("invited_by_name", &R::invited_by_name),
                               record::required("expires_at", &R::expires_at), record::required("token", &R::token));
  }
  static Result<PendingInvite, JsonError> read(const Json& value) { return record::read<PendingInvite>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const PendingInvite&) const = default;
};

// An e-mail invitation as the front end asks for it; also the body sent to the web platform, unchanged.
struct CreateInviteInput {
  std::string email;
  std::string role;

  static constexpr auto json_fields() {
    using R = CreateInviteInput;
    return record::describe<R>("struct CreateInviteInput", Wording::Serde, record::required("email", &R::email),
                               record::required("role", &R::role));
  }
  static Result<CreateInviteInput, JsonError> read(const Json& value) { return record::read<CreateInviteInput>(value); }
  OrderedJson to_json() const { return record::write(*this); }
};

// A person with an account added straight into an organisation.
struct InviteMemberInput {
  std::string email;
  std::string role;

  static constexpr auto json_fields() {
    using R = InviteMemberInput;
    return record::describe<R>("struct InviteMemberInput", Wording::Serde, record::required("email", &R::email),
                               record::required("role", &R::role));
  }
  static Result<InviteMemberInput, JsonError> read(const Json& value) { return record::read<InviteMemberInput>(value); }
};

// The token of the invitation being accepted; also the body sent to the web platform.
struct AcceptInviteInput {
  std::string token;

  static constexpr auto json_fields() {
    return record::describe<AcceptInviteInput>("struct AcceptInviteInput", Wording::Serde,
                                               record::required("token", &AcceptInviteInput::token));
  }
  static Result<AcceptInviteInput, JsonError> read(const Json& value) { return record::read<AcceptInviteInput>(value); }
  OrderedJson to_json() const { return record::write(*this); }
};

// The web platform's answers to a new and to an accepted invitation; other keys are dropped.
struct CreateInviteResponse {
  bool success = false;

  static constexpr auto json_fields() {
    return record::describe<CreateInviteResponse>("struct CreateInviteResponse", Wording::Serde,
                                                  record::required("success", &CreateInviteResponse::success));
  }
  static Result<CreateInviteResponse, JsonError> read(const Json& value) {
    return record::read<CreateInviteResponse>(value);
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct AcceptInviteResponse {
  bool success = false;
  std::string organization_id;

  static constexpr auto json_fields() {
    using R = AcceptInviteResponse;
    return record::describe<R>("struct AcceptInviteResponse", Wording::Serde, record::required("success", &R::success),
                               record::required("organizationId", &R::organization_id));
  }
  static Result<AcceptInviteResponse, JsonError> read(const Json& value) {
    return record::read<AcceptInviteResponse>(value);
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The arguments of the backend procedures. Both keys of the creation are always sent, `p_slug` as
// null when no slug was given.
struct CreateOrgParams {
  std::string p_name;
  std::optional<std::string> p_slug;

  static constexpr auto json_fields() {
    using R = CreateOrgParams;
    return record::describe<R>("struct CreateOrgParams", Wording::Serde, record::required("p_name", &R::p_name),
                               record::nullable("p_slug", &R::p_slug));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct OrgMembersParams {
  std::string p_org_id;

  static constexpr auto json_fields() {
    return record::describe<OrgMembersParams>("struct OrgMembersParams", Wording::Serde,
                                              record::required("p_org_id", &OrgMembersParams::p_org_id));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct SetDefaultOrgParams {
  std::string p_organization_id;

  static constexpr auto json_fields() {
    return record::describe<SetDefaultOrgParams>(
        "struct SetDefaultOrgParams", Wording::Serde,
        record::required("p_organization_id", &SetDefaultOrgParams::p_organization_id));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The account lookup by e-mail address (procedure kb_lookup_user_by_email), the address as given.
struct LookupUserParams {
  std::string p_email;

  static constexpr auto json_fields() {
    return record::describe<LookupUserParams>("struct LookupUserParams", Wording::Serde,
                                              record::required("p_email", &LookupUserParams::p_email));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// A membership row inserted into kb_organization_members.
struct NewMemberRow {
  std::string organization_id;
  std::string role;
  std::string user_id;

  static constexpr auto json_fields() {
    using R = NewMemberRow;
    return record::describe<R>("struct NewMemberRow", Wording::Serde,
                               record::required("organization_id", &R::organization_id),
                               record::required("role", &R::role), record::required("user_id", &R::user_id));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

AppResult<std::optional<std::string>> get_default_organization_id(const SignedInAccess& access);

} // namespace corvella::org
