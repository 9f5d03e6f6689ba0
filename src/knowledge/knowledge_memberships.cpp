#include "knowledge/knowledge_memberships.hpp"

#include "util/text.hpp"

namespace corvella::knowledge {

UserRole parse_role(std::string_view role) {
  // ASCII lower-casing decides as full Unicode lower-casing would here: the only non-ASCII letters that
  // lower-case to ASCII ones (the Kelvin sign to "k") spell none of the three roles.
  const std::string lowered = to_lower_ascii(role);
  if (lowered == "owner") return UserRole::Owner;
  if (lowered == "admin") return UserRole::Admin;
  if (lowered == "contributor") return UserRole::Contributor;
  return UserRole::Viewer;
}

Organization organization_of(const OrgRow& row) {
  return Organization{row.id, row.name, row.slug, row.created_at};
}

AppResult<std::vector<OrgMembershipRow>> query_memberships(const supabase::SupabaseClient& client,
                                                           const std::optional<std::string>& organization_id) {
  auto query = client.from(std::string(kMembershipTable));
  query.select(std::string(kMembershipColumns));
  if (organization_id) query.eq("organization_id", *organization_id);
  return query.execute<std::vector<OrgMembershipRow>>();
}

std::vector<OrganizationWithRole> organizations_of(const std::vector<OrgMembershipRow>& rows) {
  std::vector<OrganizationWithRole> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (!row.kb_organizations) continue;
    out.push_back(OrganizationWithRole{organization_of(*row.kb_organizations), parse_role(row.role)});
  }
  return out;
}

} // namespace corvella::knowledge
