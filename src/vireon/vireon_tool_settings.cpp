/*
 * Keeps the tool's settings in two places, the password in the credential store and the rest in
 * the application config, and joins them when they are loaded. A write goes to the credential
 * store first, then to the config, and reaches the running tool only after both have succeeded. If
 * the config step fails, a newly written password is rolled back, so the two stores are not left
 * describing different connections.
 */
#include "vireon/vireon_tool_settings.hpp"

#include <spdlog/spdlog.h>

#include "config/app_config.hpp"
#include "config/credentials.hpp"

namespace corvella::vireon {

namespace {

constexpr std::string_view kEntry = "vireon";

// Puts the keychain item back as it was before a failed configuration.
void restore_password(const std::optional<std::string>& previous) {
  // No previous value means the item did not exist, so undoing the write is a deletion. A failure
  // here is logged only; the caller still returns the original save error.
  auto restored =
      previous ? set_credential(kVireonPasswordAccount, *previous) : delete_credential(kVireonPasswordAccount);
  if (!restored) spdlog::error("[VIREON] could not restore the stored password: {}", restored.error().message());
}

} // namespace

AppResult<Json> read_vireon_tool_settings() {
  const AppConfig config = TRY(load_config());
  const auto entry = config.tools.find(std::string(kEntry));
  // An entry not marked configured yields the defaults, and `has_password` is false without asking
  // the credential store.
  if (entry == config.tools.end() || !entry->second.configured) {
    return Json{{"host", "localhost"},    {"port", 5432},         {"database", "vireon"},
                {"username", "postgres"}, {"ssl_mode", "prefer"}, {"has_password", false}};
  }
  Json settings = entry->second.settings;
  if (!settings.is_object()) return settings;
  auto stored = get_credential(kVireonPasswordAccount);
  // Only the presence of a password is reported. A failed credential read counts as absent and
  // does not fail the call.
  settings["has_password"] = stored && stored->has_value();
  return settings;
}

namespace {

enum class WithoutPassword { Refuse, Allow };

AppResult<void> write_tool_settings(const VireonTool& tool, const VireonSettingsRequest& request,
                                    WithoutPassword without) {
  // Read before anything is written, because this old value is what a rollback needs.
  auto stored = get_credential(kVireonPasswordAccount);
  std::string password = request.password;
  if (password.empty()) {
    // With no password in the request, a failed read is treated like a missing item: `Refuse`
    // stops here, `Allow` goes on with an empty password.
    const bool have_stored = stored && stored->has_value();
    if (have_stored) {
      password = **stored;
    } else if (without == WithoutPassword::Refuse) {
      return fail(AppError::validation("Passwort ist erforderlich"));
    }
  } else {
    // Without the old value a failed save could not be undone.
    if (!stored) return fail(stored.error());
    TRY(set_credential(kVireonPasswordAccount, password));
  }

  auto saved = update_config([&](AppConfig& config) -> AppResult<void> {
    ToolConfig& entry = config.tools[std::string(kEntry)];
    entry.enabled = true;
    entry.configured = true;
    // An existing object is kept, so members other than the five set below survive the save.
    if (!entry.settings.is_object()) entry.settings = Json::object();
    entry.settings["host"] = request.host;
    entry.settings["port"] = request.port;
    entry.settings["database"] = request.database;
    entry.settings["username"] = request.username;
    entry.settings["ssl_mode"] = request.ssl_mode;
    return {};
  });
  if (!saved) {
    // Runs only if this call wrote a password. Dereferencing `stored` is valid then, since a
    // failed read has already returned above.
    if (!request.password.empty()) restore_password(*stored);
    return fail(saved.error());
  }

  tool.set_config(VireonConfig{request.host, request.port, request.database, request.username, std::move(password),
                               parse_ssl_mode(request.ssl_mode)});
  spdlog::info("Vireon configuration updated");
  return {};
}

} // namespace

AppResult<void> configure_vireon_tool(const VireonTool& tool, const VireonSettingsRequest& request) {
  return write_tool_settings(tool, request, WithoutPassword::Refuse);
}

AppResult<void> adopt_first_practice_server(const VireonTool& tool, const VireonSettingsRequest& request) {
  return write_tool_settings(tool, request, WithoutPassword::Allow);
}

AppResult<std::optional<VireonConfig>> stored_vireon_config() {
  const AppConfig config = TRY(load_config());
  const auto entry = config.tools.find(std::string(kEntry));
  // Not being configured is a success holding an empty optional, which callers can tell apart from
  // a load error.
  if (entry == config.tools.end() || !entry->second.configured) return std::optional<VireonConfig>{};
  auto settings = read_vireon_settings(entry->second.settings);
  if (!settings) return fail(AppError::config("invalid vireon settings: " + settings.error().message));
  // A failing credential read fails the whole load, whereas a missing item gives an empty
  // password.
  auto password = TRY(get_credential(kVireonPasswordAccount));
  return std::optional<VireonConfig>(VireonConfig{settings->host, settings->port, settings->database,
                                                  settings->username, password.value_or(""),
                                                  parse_ssl_mode(settings->ssl_mode)});
}

} // namespace corvella::vireon
