#include "organizations/organization.hpp"

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::org {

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
