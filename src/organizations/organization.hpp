#pragma once

// The person's default organisation (the `profiles` row of the signed-in person) and the records in
// which the person's organisations travel to the front end.
//
//   auto org = TRY(get_default_organization_id(signed_in_access()));   // optional id
//
// Sign-in problems fail the call (Unauthorized when nobody is signed in); any failure of the profile
// read itself answers "no default organisation".

#include <cstdint>
#include <optional>
#include <string>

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

// One organisation of the signed-in person; all seven keys are required when read.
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

// The argument of the backend procedure `set_default_organization`.
struct SetDefaultOrgParams {
  std::string p_organization_id;

  OrderedJson to_json() const;
};

AppResult<std::optional<std::string>> get_default_organization_id(const SignedInAccess& access);

} // namespace corvella::org
