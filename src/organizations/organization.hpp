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

namespace corvella::org {

// The part of a `profiles` row that is read. A missing key counts as null.
struct ProfileRow {
  std::optional<std::string> default_organization_id;

  static Result<ProfileRow, JsonError> read(const Json& value);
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

  static Result<UserOrganization, JsonError> read(const Json& value);
  OrderedJson to_json() const;
  bool operator==(const UserOrganization&) const = default;
};

OrderedJson user_organizations_to_json(const std::vector<UserOrganization>& list);

// One organisation with the person's role in it, as the organisation screens list them. The backend's
// answer also carries `is_personal`, which this record leaves out.
struct OrganizationWithRole {
  std::string id;
  std::string name;
  std::string slug;
  std::string role;
  std::int32_t member_count = 0;
  std::string created_at;

  static Result<OrganizationWithRole, JsonError> read(const Json& value);
  OrderedJson to_json() const;
  bool operator==(const OrganizationWithRole&) const = default;
};

// One member of an organisation.
struct OrganizationMember {
  std::string user_id;
  std::string email;
  std::optional<std::string> full_name;
  std::string role;
  std::string joined_at;

  static Result<OrganizationMember, JsonError> read(const Json& value);
  OrderedJson to_json() const;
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

  static Result<OrganizationDetail, JsonError> read(const Json& value);
  OrderedJson to_json() const;
  bool operator==(const OrganizationDetail&) const = default;
};

// Writes each record of a list in order.
template <typename T>
OrderedJson list_to_json(const std::vector<T>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& entry : list) out.push_back(entry.to_json());
  return out;
}

// The inputs of the organisation commands (their argument `input`). An absent or null slug is none; an
// empty one is an empty slug.
struct CreateOrgInput {
  std::string name;
  std::optional<std::string> slug;

  static Result<CreateOrgInput, JsonError> read(const Json& value);
};

struct RenameOrgInput {
  std::string name;

  static Result<RenameOrgInput, JsonError> read(const Json& value);
};

struct ChangeRoleInput {
  std::string role;

  static Result<ChangeRoleInput, JsonError> read(const Json& value);
};

struct TransferOwnershipInput {
  std::string new_owner_id;

  static Result<TransferOwnershipInput, JsonError> read(const Json& value);
};

// The arguments of the backend procedures. Both keys of the creation are always sent, `p_slug` as
// null when no slug was given.
struct CreateOrgParams {
  std::string p_name;
  std::optional<std::string> p_slug;

  OrderedJson to_json() const;
};

struct OrgMembersParams {
  std::string p_org_id;

  OrderedJson to_json() const;
};

struct SetDefaultOrgParams {
  std::string p_organization_id;

  OrderedJson to_json() const;
};

AppResult<std::optional<std::string>> get_default_organization_id(const SignedInAccess& access);

} // namespace corvella::org
