#include "organizations/organization.hpp"

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::org {

Result<ProfileRow, JsonError> ProfileRow::read(const Json& value) {
  auto reader = TRY(RecordReader::object(value, "struct ProfileRow"));
  ProfileRow row;
  row.default_organization_id = TRY(reader.optional<std::string>("default_organization_id"));
  return row;
}

Result<UserOrganization, JsonError> UserOrganization::read(const Json& value) {
  auto reader = TRY(RecordReader::object(value, "struct UserOrganization"));
  UserOrganization org;
  org.id = TRY(reader.required<std::string>("id"));
  org.name = TRY(reader.required<std::string>("name"));
  org.slug = TRY(reader.required<std::string>("slug"));
  org.is_personal = TRY(reader.required<bool>("is_personal"));
  org.role = TRY(reader.required<std::string>("role"));
  org.member_count = TRY(reader.required<std::int64_t>("member_count"));
  org.created_at = TRY(reader.required<std::string>("created_at"));
  return org;
}

OrderedJson UserOrganization::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["name"] = name;
  out["slug"] = slug;
  out["is_personal"] = is_personal;
  out["role"] = role;
  out["member_count"] = member_count;
  out["created_at"] = created_at;
  return out;
}

OrderedJson user_organizations_to_json(const std::vector<UserOrganization>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& org : list) out.push_back(org.to_json());
  return out;
}

OrderedJson SetDefaultOrgParams::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["p_organization_id"] = p_organization_id;
  return out;
}

AppResult<std::optional<std::string>> get_default_organization_id(const SignedInAccess& access) {
  spdlog::info("[ORG] get_default_organization_id → querying profile");
  auto client = TRY(access.authenticated_client());
  auto user_id = TRY(access.signed_in_user_id());
  if (!user_id) return fail(AppError::unauthorized());

  // A failed read (no row, several rows, refused, unreachable, unreadable) means "no default": the
  // backend client has already logged an unsuccessful status.
  auto row =
      client.from("profiles").select("default_organization_id").eq("id", *user_id).single().execute<ProfileRow>();
  std::optional<std::string> result;
  if (row) result = row.value().default_organization_id;
  spdlog::info("[ORG] get_default_organization_id → {}", optional_text(result));
  return result;
}

} // namespace corvella::org
