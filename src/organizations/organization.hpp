#pragma once

// The person's default organisation (the `profiles` row of the signed-in person) and the records in
// which the person's organisations travel to the front end.
//
//   auto org = TRY(get_default_organization_id(signed_in_access()));   // optional id
//
// Sign-in problems fail the call (Unauthorized when nobody is signed in); any failure of the profile
// read itself answers "no default organisation".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// What the read needs of the sign-in: a backend client carrying the person's access token, and the
// signed-in person's id (none when nobody is signed in). Tests put their own in its place.
struct SignedInAccess {
  std::function<AppResult<supabase::SupabaseClient>()> authenticated_client;
  std::function<AppResult<std::optional<std::string>>()> signed_in_user_id;
};

// The access of the running program (the run environment must be set): a client carrying the token of
// get_valid_access_token, renewed first when it is about to expire (Unauthorized when none is stored),
// and the person of the stored token as get_auth_state reads it.
SignedInAccess signed_in_access();

AppResult<std::optional<std::string>> get_default_organization_id(const SignedInAccess& access);

} // namespace corvella::org
