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

namespace {

Result<RecordReader, JsonError> serde_object(const Json& value, std::string_view what) {
  return RecordReader::object(value, what, Wording::Serde);
}

OrderedJson text_or_null(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

} // namespace

Result<OrganizationWithRole, JsonError> OrganizationWithRole::read(const Json& value) {
  const auto r = TRY(serde_object(value, "struct OrganizationWithRole"));
  OrganizationWithRole org;
  org.id = TRY(r.required<std::string>("id"));
  org.name = TRY(r.required<std::string>("name"));
  org.slug = TRY(r.required<std::string>("slug"));
  org.role = TRY(r.required<std::string>("role"));
  org.member_count = TRY(r.required<std::int32_t>("member_count"));
  org.created_at = TRY(r.required<std::string>("created_at"));
  return org;
}

OrderedJson OrganizationWithRole::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["name"] = name;
  out["slug"] = slug;
  out["role"] = role;
  out["member_count"] = member_count;
  out["created_at"] = created_at;
  return out;
}

Result<OrganizationMember, JsonError> OrganizationMember::read(const Json& value) {
  const auto r = TRY(serde_object(value, "struct OrganizationMember"));
  OrganizationMember member;
  member.user_id = TRY(r.required<std::string>("user_id"));
  member.email = TRY(r.required<std::string>("email"));
  member.full_name = TRY(r.optional<std::string>("full_name"));
  member.role = TRY(r.required<std::string>("role"));
  member.joined_at = TRY(r.required<std::string>("joined_at"));
  return member;
}

OrderedJson OrganizationMember::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["user_id"] = user_id;
  out["email"] = email;
  out["full_name"] = text_or_null(full_name);
  out["role"] = role;
  out["joined_at"] = joined_at;
  return out;
}

Result<OrganizationDetail, JsonError> OrganizationDetail::read(const Json& value) {
  const auto r = TRY(serde_object(value, "struct OrganizationDetail"));
  OrganizationDetail detail;
  detail.id = TRY(r.required<std::string>("id"));
  detail.name = TRY(r.required<std::string>("name"));
  detail.slug = TRY(r.required<std::string>("slug"));
  detail.created_at = TRY(r.required<std::string>("created_at"));
  detail.updated_at = TRY(r.required<std::string>("updated_at"));
  detail.is_personal = TRY(r.required<bool>("is_personal"));
  return detail;
}

OrderedJson OrganizationDetail::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["name"] = name;
  out["slug"] = slug;
  out["created_at"] = created_at;
  out["updated_at"] = updated_at;
  out["is_personal"] = is_personal;
  return out;
}

Result<CreateOrgInput, JsonError> CreateOrgInput::read(const Json& value) {
  const auto r = TRY(serde_object(value, "struct CreateOrgInput"));
  CreateOrgInput input;
  input.name = TRY(r.required<std::string>("name"));
  input.slug = TRY(r.optional<std::string>("slug"));
  return input;
}

Result<RenameOrgInput, JsonError> RenameOrgInput::read(const Json& value) {
  const auto r = TRY(serde_object(value, "struct RenameOrgInput"));
  return RenameOrgInput{TRY(r.required<std::string>("name"))};
}

Result<ChangeRoleInput, JsonError> ChangeRoleInput::read(const Json& value) {
  const auto r = TRY(serde_object(value, "struct ChangeRoleInput"));
  return ChangeRoleInput{TRY(r.required<std::string>("role"))};
}

Result<TransferOwnershipInput, JsonError> TransferOwnershipInput::read(const Json& value) {
  const auto r = TRY(serde_object(value, "struct TransferOwnershipInput"));
  return TransferOwnershipInput{TRY(r.required<std::string>("new_owner_id"))};
}

OrderedJson CreateOrgParams::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["p_name"] = p_name;
  out["p_slug"] = text_or_null(p_slug);
  return out;
}

OrderedJson OrgMembersParams::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["p_org_id"] = p_org_id;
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
