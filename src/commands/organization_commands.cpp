#include "commands/organization_commands.hpp"

#include <spdlog/spdlog.h>

#include "config/credentials.hpp"
#include "config/environment.hpp"
#include "util/encoding.hpp"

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

namespace {

// The "sub" claim of a stored access token, read as the sign-in state reads it: no check of expiry
// or signature, a malformed token is an AuthFailed error.
AppResult<std::string> subject_of(const std::string& token) {
  std::vector<std::string_view> parts;
  std::string_view rest = token;
  for (;;) {
    auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() != 3) return fail(AppError::auth_failed("Invalid token format"));
  auto payload = base64url_decode(parts[1]);
  if (!payload) return fail(AppError::auth_failed("Invalid token encoding"));
  auto claims = parse_json(*payload);
  if (!claims || !claims.value().is_object()) return fail(AppError::auth_failed("Invalid token payload"));
  auto sub = claims.value().find("sub");
  return (sub != claims.value().end() && sub->is_string()) ? sub->get<std::string>() : std::string();
}

std::string diagnostic(const std::optional<std::string>& id) {
  return id ? fmt::format("Some(\"{}\")", *id) : std::string("None");
}

} // namespace

SignedInAccess keychain_signed_in_access() {
  SignedInAccess access;
  access.authenticated_client = []() -> AppResult<supabase::SupabaseClient> {
    auto token = TRY(get_supabase_access_token());
    if (!token) return fail(AppError::unauthorized());
    const Environment& env = environment();
    return supabase::SupabaseClient(env.supabase_base(), env.anon_key, env.web_base()).with_access_token(*token);
  };
  access.signed_in_user_id = []() -> AppResult<std::optional<std::string>> {
    auto token = TRY(get_supabase_access_token());
    if (!token) return std::optional<std::string>{};
    return std::optional<std::string>{TRY(subject_of(*token))};
  };
  return access;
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
  spdlog::info("[ORG] get_default_organization_id → {}", diagnostic(result));
  return result;
}

} // namespace corvella::org

namespace corvella::commands {

CommandBody make_get_default_organization_id_command(org::SignedInAccess access) {
  return [access = std::move(access)](const CommandContext&, const ArgReader&) -> CommandAnswer {
    auto id = org::get_default_organization_id(access);
    if (!id) return fail(CommandFailure::app(id.error()));
    return id.value() ? OrderedJson(*id.value()) : OrderedJson(nullptr);
  };
}

} // namespace corvella::commands
