#pragma once

// The signed-in person's organisation memberships as the knowledge base reads them: one query of
// "kb_organization_members" with each row's organisation embedded, its row records, the role reading
// and the conversion into organisations with the person's role. The backend decides which rows the
// token sees; every row it answers counts as a membership of the signed-in person.
//
//   auto rows = TRY(query_memberships(client, std::nullopt));
//   auto organizations = organizations_of(rows);   // rows without an organisation left out

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/client.hpp"
#include "errors/app_error.hpp"
#include "knowledge/knowledge_records.hpp"
#include "util/record.hpp"

namespace corvella::knowledge {

inline constexpr std::string_view kMembershipTable = "kb_organization_members";
inline constexpr std::string_view kMembershipColumns =
    "organization_id, role, kb_organizations(id, name, slug, created_at)";

// The embedded organisation row.
struct OrgRow {
  std::string id;
  std::string name;
  std::string slug;
  SystemTime created_at;

  static constexpr auto json_fields() {
    using R = OrgRow;
    return record::describe<R>(
               "struct OrgRow", Wording::Serde, record::required("id", &R::id), record::required("name", &R::name),
               record::required("slug", &R::slug),
               record::required("created_at", &R::created_at).read_with(&read_date_time).write_with(&write_date_time))
        .or_array(Arity::Exact);
  }
  static Result<OrgRow, JsonError> read(const Json& value) { return record::read<OrgRow>(value); }
  OrderedJson to_json() const { return record::write(*this); }
};

struct OrgMembershipRow {
  std::string organization_id;
  std::string role;
  std::optional<OrgRow> kb_organizations; // missing or null: absent

  static constexpr auto json_fields() {
    using R = OrgMembershipRow;
    return record::describe<R>(
               "struct OrgMembershipRow", Wording::Serde, record::required("organization_id", &R::organization_id),
               record::required("role", &R::role), record::optional("kb_organizations", &R::kb_organizations))
        .or_array(Arity::AtMost);
  }
  static Result<OrgMembershipRow, JsonError> read(const Json& value) { return record::read<OrgMembershipRow>(value); }
};

// "owner", "admin" and "contributor" in any letter case (full Unicode lower-casing); anything else,
// "member", "viewer", the empty text and texts with surrounding spaces included, is a viewer.
UserRole parse_role(std::string_view role);

// The organisation of an embedded row.
Organization organization_of(const OrgRow& row);

// One read of the memberships the client's token sees, optionally only those of one organisation;
// the errors are the table read's.
AppResult<std::vector<OrgMembershipRow>> query_memberships(const supabase::SupabaseClient& client,
                                                           const std::optional<std::string>& organization_id);

// The rows as organisations with the person's role, in row order; rows without an embedded
// organisation are left out, nothing is sorted or merged.
std::vector<OrganizationWithRole> organizations_of(const std::vector<OrgMembershipRow>& rows);

} // namespace corvella::knowledge
