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

AppResult<std::optional<std::string>> get_default_organization_id(const SignedInAccess& access);

} // namespace corvella::org
